// The installation registry of a session test, written into the test's own hive (TempPrefix):
//     Installation::Set("AppDir", "/opt/kvo");  Installation::SetDword("AppDir", 7);
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "registry/winreg.h"

namespace kvo::testing {

class Installation {
  public:
    static void Set(const std::string& name, const std::string& value) {
        Write(name, REG_SZ, value.c_str(), static_cast<DWORD>(value.size() + 1));
    }
    // A REG_SZ holding the text without its terminating NUL.
    static void SetUnterminated(const std::string& name, const std::string& value) {
        Write(name, REG_SZ, value.data(), static_cast<DWORD>(value.size()));
    }
    static void SetDword(const std::string& name, DWORD value) {
        Write(name, REG_DWORD, &value, sizeof value);
    }
    static void CreateKey() {
        HKEY key = Open();
        RegCloseKey(key);
    }

  private:
    static HKEY Open() {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\Kelvora", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        return key;
    }
    static void Write(const std::string& name, DWORD type, const void* data, DWORD size) {
        HKEY key = Open();
        EXPECT_EQ(RegSetValueExA(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
};

}  // namespace kvo::testing
