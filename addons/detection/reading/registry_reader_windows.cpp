#include "reading/registry_reader.h"

#include <windows.h>

#include <algorithm>
#include <array>

#include "base/utf8_calls.h"

namespace kvo::detection {

namespace {

constexpr std::array<REGSAM, 2> kViews = {KEY_WOW64_64KEY, KEY_WOW64_32KEY};
constexpr DWORD kTextLimit = 64 * 1024;

class OpenKey {
  public:
    OpenKey(const std::string& key, REGSAM view) {
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | view, &key_) !=
            ERROR_SUCCESS) {
            key_ = nullptr;
        }
    }
    ~OpenKey() {
        if (key_ != nullptr) {
            RegCloseKey(key_);
        }
    }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    HKEY get() const { return key_; }

  private:
    HKEY key_ = nullptr;
};

// In UTF-8, as every text of the detection report, whatever the ANSI code page.
std::optional<std::string> TextOf(HKEY key, const char* name) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExUtf8(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || size > kTextLimit) {
        return std::nullopt;
    }
    std::string text(size, '\0');
    if (RegQueryValueExUtf8(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                            &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return std::nullopt;
    }
    text.resize(std::min<std::size_t>(size, text.size()));
    return text.substr(0, text.find('\0'));
}

}  // namespace

std::optional<std::string> RegistryReader::Text(const std::string& key, const char* name) {
    for (REGSAM view : kViews) {
        OpenKey open(key, view);
        if (open.get() != nullptr) {
            if (std::optional<std::string> text = TextOf(open.get(), name)) {
                return text;
            }
        }
    }
    return std::nullopt;
}

std::optional<RegistryReader::Raw> RegistryReader::Bytes(const std::string& key, const char* name) {
    for (REGSAM view : kViews) {
        OpenKey open(key, view);
        DWORD type = 0;
        DWORD size = 0;
        if (open.get() == nullptr ||
            RegQueryValueExA(open.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
            size > kTextLimit) {
            continue;
        }
        std::string bytes(size, '\0');
        if (RegQueryValueExA(open.get(), name, nullptr, &type,
                             reinterpret_cast<BYTE*>(bytes.data()), &size) == ERROR_SUCCESS) {
            bytes.resize(std::min<std::size_t>(size, bytes.size()));
            return Raw{type, bytes};
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> RegistryReader::Number(const std::string& key, const char* name) {
    for (REGSAM view : kViews) {
        OpenKey open(key, view);
        DWORD type = 0;
        DWORD value = 0;
        DWORD size = sizeof(value);
        if (open.get() != nullptr &&
            RegQueryValueExA(open.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                             &size) == ERROR_SUCCESS &&
            type == REG_DWORD && size == sizeof(value)) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace kvo::detection
