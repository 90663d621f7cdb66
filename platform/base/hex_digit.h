// The value of one hexadecimal digit, for the layer's text parsers (GUID text, .reg files):
//     int value = platform::HexDigitValue('b');  // 11; -1 for a character that is no hex digit
#pragma once

namespace platform {

inline int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace platform
