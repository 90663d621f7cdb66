/*
 * Renders a GUID as braced text and reads it back, working from fixed character offsets rather
 * than searching for separators. The reader checks length, braces and dashes first, and ReadHex
 * then converts one field at a time.
 */
#include "guid/guid_text.h"

#include <cstdio>

#include "base/hex_digit.h"

namespace platform::guid {

namespace {

// Offsets of the 32 hex digits in "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", in byte order of the
// rendering: Data1, Data2, Data3, then Data4's eight bytes.
constexpr std::size_t kTextLength = 38;
// The braces sit at 0 and 37, so these are the remaining positions that hold no digit.
constexpr std::size_t kDashes[] = {9, 14, 19, 24};

// Reads digits hex digits at text[pos]; false if any is not a hex digit.
bool ReadHex(std::string_view text, std::size_t pos, std::size_t digits, std::uint32_t& out) {
    out = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        int digit = HexDigitValue(text[pos + i]);
        if (digit < 0) {
            return false;
        }
        // Each digit moves the earlier ones up four bits: "1A" gives 1, then 0x1A. Eight digits
        // just fill the 32 bits.
        out = (out << 4) | static_cast<std::uint32_t>(digit);
    }
    return true;
}

}  // namespace

std::string GuidToString(const GUID& guid) {
    char text[kTextLength + 1];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return std::string(text, kTextLength);
}

std::optional<GUID> GuidFromString(std::string_view text) {
    if (text.size() != kTextLength || text.front() != '{' || text.back() != '}') {
        return std::nullopt;
    }
    // The length is known to be 38 here, so this and every fixed offset below stay inside the
    // text.
    for (std::size_t dash : kDashes) {
        if (text[dash] != '-') {
            return std::nullopt;
        }
    }
    GUID guid{};
    std::uint32_t part = 0;
    if (!ReadHex(text, 1, 8, part)) {
        return std::nullopt;
    }
    guid.Data1 = part;
    if (!ReadHex(text, 10, 4, part)) {
        return std::nullopt;
    }
    guid.Data2 = static_cast<WORD>(part);
    if (!ReadHex(text, 15, 4, part)) {
        return std::nullopt;
    }
    guid.Data3 = static_cast<WORD>(part);
    // Two digits per byte; the step from 22 to 25 passes over the dash at 24.
    constexpr std::size_t kByteOffsets[] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (std::size_t i = 0; i < 8; ++i) {
        if (!ReadHex(text, kByteOffsets[i], 2, part)) {
            return std::nullopt;
        }
        guid.Data4[i] = static_cast<BYTE>(part);
    }
    return guid;
}

}  // namespace platform::guid
