#include <windows.h>

#include "config/detection_config.h"
#include "reading/text_tools.h"

namespace kvo::detection {

namespace {

constexpr const char* kSaltKey = "Software\\Kelvora";
constexpr const char* kSaltValue = "DetectionSalt";

std::string StoredSalt(HKEY key) {
    char text[128] = {};
    DWORD size = sizeof(text) - 1;
    DWORD type = 0;
    if (RegQueryValueExA(key, kSaltValue, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return {};
    }
    return std::string(Trim(std::string(text, size).c_str()));
}

}  // namespace

// The salt lives in the user's registry, which the plug-in may write without rights of the
// machine's owner. When the registry refuses, the salt lives for this process only: hashes then
// differ between runs, which hides more, never less.
std::string DetectionConfig::Salt() {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kSaltKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
        return NewSalt();
    }
    std::string salt = StoredSalt(key);
    if (salt.empty()) {
        salt = NewSalt();
        RegSetValueExA(key, kSaltValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(salt.c_str()),
                       static_cast<DWORD>(salt.size() + 1));
    }
    RegCloseKey(key);
    return salt;
}

}  // namespace kvo::detection
