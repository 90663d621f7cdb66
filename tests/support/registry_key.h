// Whether a key is in the test's hive (TempPrefix), for tests of what registration writes and
// removes:  EXPECT_TRUE(kvo::testing::KeyExists("CLSID\\{...}\\InprocServer32"));
#pragma once

#include <string>

#include "registry/winreg.h"

namespace kvo::testing {

// path is below root, HKEY_CLASSES_ROOT unless told.
inline bool KeyExists(const std::string& path, HKEY root = HKEY_CLASSES_ROOT) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

}  // namespace kvo::testing
