// Reads HKEY_LOCAL_MACHINE the way the Windows sources need: texts and numbers of a key. A 32-bit
// plug-in on 64-bit Windows looks in the machine's own view first and then in the 32-bit one, so
// programs of either kind are found.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kvo::detection {

class RegistryReader {
  public:
    // A REG_SZ or REG_EXPAND_SZ text (unexpanded) up to its first NUL; none when the value is
    // missing, of another type or longer than 64 KiB.
    static std::optional<std::string> Text(const std::string& key, const char* name);
    // A REG_DWORD.
    static std::optional<std::uint32_t> Number(const std::string& key, const char* name);
    // A value of any type as stored, with its type; none when missing or longer than 64 KiB.
    struct Raw {
        unsigned long type;
        std::string bytes;
    };
    static std::optional<Raw> Bytes(const std::string& key, const char* name);
};

}  // namespace kvo::detection
