/*
 * Reads and writes text values in the registry and tests whether a key has subkeys. Each function
 * opens its own key handle below the given root and closes it before returning, so calls share no
 * state. A read gives nullopt for a missing key, a missing value or a value that is not text,
 * while a write returns the status of the call that decided it.
 */
#include "com/registry_text.h"

#include <vector>

namespace platform::com {

std::optional<std::string> ReadRegistryText(HKEY root, const std::string& path,
                                            const std::string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD type = REG_NONE;
    DWORD size = 0;
    std::optional<std::string> text;
    // The null buffer asks for type and size only, which settles whether the value is text before
    // anything is allocated.
    if (RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // The spare byte keeps the buffer non-empty for a zero-length value.
        std::vector<BYTE> data(size + 1, 0);
        if (RegQueryValueExA(key, name.c_str(), nullptr, &type, data.data(), &size) ==
            ERROR_SUCCESS) {
            std::string value(reinterpret_cast<const char*>(data.data()), size);
            // The stored size normally counts the terminator: "abc" arrives as 4 bytes and is cut
            // to 3.
            value.resize(value.find('\0') == std::string::npos ? value.size() : value.find('\0'));
            text = value;
        }
    }
    RegCloseKey(key);
    return text;
}

LSTATUS WriteRegistryText(HKEY root, const std::string& path, const std::string& name,
                          const std::string& text) {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    status =
        RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
    return status;
}

bool RegistryKeyIsEmpty(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    DWORD subkeys = 0;
    LSTATUS status = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    // Values do not count: a key that holds values but no subkeys is empty here.
    return status == ERROR_SUCCESS && subkeys == 0;
}

}  // namespace platform::com
