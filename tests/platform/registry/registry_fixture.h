// A fresh hive for each test: its own prefix, and the process's hive cache and key handles
// forgotten, so every test starts from an empty registry. Helpers keep the Reg* calls short.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "registry/hive_store.h"
#include "registry/key_handles.h"
#include "registry/winreg.h"
#include "support/temp_dir.h"

namespace kvo::testing {

class RegistryTest : public ::testing::Test {
  protected:
    // Both pieces of state belong to the process, not to the fixture, so they outlive a test
    // object. By the time this runs prefix_ has been constructed, so the next registry call starts
    // from the new prefix.
    void SetUp() override {
        platform::registry::HiveStore::ResetForTesting();
        platform::registry::KeyHandles::ResetForTesting();
    }

    std::string HivePath() const { return (prefix_.path() / "registry.reg").string(); }

    // Reads in binary so that comparisons are byte for byte. A missing file gives an empty text,
    // not an error.
    std::string HiveText() const {
        std::ifstream file(HivePath(), std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // A failure is recorded but does not stop the test, since a function that returns a value
    // cannot use ASSERT. The caller closes the returned key.
    static HKEY Create(HKEY root, const char* sub_key, REGSAM access = KEY_ALL_ACCESS) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(root, sub_key, 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS)
            << sub_key;
        return key;
    }

    // The extra byte is the NUL that c_str() guarantees, so "/lib" is stored as 5 bytes.
    static LONG SetText(HKEY key, const char* name, const std::string& text, DWORD type = REG_SZ) {
        return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>(text.size() + 1));
    }

    // The value's bytes, or "<error N>".
    static std::string Get(HKEY key, const char* name, DWORD* type = nullptr) {
        // The first call has no buffer and only asks for the size; the second fetches that many
        // bytes. The result keeps the stored NUL, so callers compare with strings of explicit
        // length.
        DWORD size = 0;
        LONG status = RegQueryValueExA(key, name, nullptr, type, nullptr, &size);
        if (status != ERROR_SUCCESS) {
            return "<error " + std::to_string(status) + ">";
        }
        std::string data(size, '\0');
        status = RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<LPBYTE>(data.data()),
                                  &size);
        if (status != ERROR_SUCCESS) {
            return "<error " + std::to_string(status) + ">";
        }
        data.resize(size);
        return data;
    }

  private:
    TempPrefix prefix_;
};

}  // namespace kvo::testing
