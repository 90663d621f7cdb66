#include "session/registry_text.h"

#include <vector>

#include "base/utf8_calls.h"
#include "foundation/portable.h"

namespace kvo {

namespace {

bool IsText(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

}  // namespace

std::optional<std::string> ReadRegistryText(HKEY key, const char* name) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (RegQueryValueExUtf8(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        !IsText(type)) {
        return std::nullopt;
    }
    std::vector<BYTE> data(size + 1, 0);
    DWORD length = size + 1;
    if (RegQueryValueExUtf8(key, name, nullptr, &type, data.data(), &length) != ERROR_SUCCESS ||
        !IsText(type) || length > size + 1) {
        return std::nullopt;
    }
    if (length == 0) {
        return std::string();
    }
    if (data[length - 1] != 0) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(data.data()));
}

namespace {

std::optional<std::string> ReadText(HKEY root, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, kInstallationKey, 0, kInstallationAccess, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::optional<std::string> text = ReadRegistryText(key, name);
    RegCloseKey(key);
    return text;
}

bool IsComplete(HKEY root) {
    return ReadText(root, "AppDir") && ReadText(root, "LibDir");
}

}  // namespace

HKEY InstallationRoot() {
    if (kPerUserInstallations && !IsComplete(HKEY_LOCAL_MACHINE) && IsComplete(HKEY_CURRENT_USER)) {
        return HKEY_CURRENT_USER;
    }
    return HKEY_LOCAL_MACHINE;
}

std::optional<std::string> ReadInstallationText(const char* name) {
    std::optional<std::string> text = ReadText(HKEY_LOCAL_MACHINE, name);
    if (!text && kPerUserInstallations) {
        text = ReadText(HKEY_CURRENT_USER, name);
    }
    return text;
}

}  // namespace kvo
