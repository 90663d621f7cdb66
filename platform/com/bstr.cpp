// BSTRs: one allocation holding the byte length (4 bytes), the characters and a NUL character.
#include <cstdlib>
#include <cstring>

#include "com/oleauto.h"

namespace {

constexpr std::size_t kPrefix = sizeof(std::uint32_t);

// Steps back from the characters to the length prefix, so the pointer must be non-null and come
// from SysAllocStringLen.
std::uint32_t* Header(BSTR text) {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(text) - kPrefix);
}

}  // namespace

extern "C" BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    // Keeps prefix, characters and NUL together within 0x7FFFFFFF bytes. With two-byte characters
    // the longest length is 1073741820, which makes a block of 2147483646 bytes.
    if (length > (0x7FFFFFFFu - kPrefix) / sizeof(OLECHAR) - 1) {
        return nullptr;
    }
    std::size_t bytes = std::size_t{length} * sizeof(OLECHAR);
    auto* block = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (block == nullptr) {
        return nullptr;
    }
    auto byteLength = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &byteLength, kPrefix);
    auto* chars = reinterpret_cast<OLECHAR*>(block + kPrefix);
    // Null text gives a zeroed string of the asked length, for the caller to fill.
    if (text != nullptr) {
        std::memcpy(chars, text, bytes);
    } else {
        std::memset(chars, 0, bytes);
    }
    chars[length] = u'\0';
    return chars;
}

// Null stays null, while empty text gets a real block of length 0.
extern "C" BSTR SysAllocString(const OLECHAR* text) {
    if (text == nullptr) {
        return nullptr;
    }
    UINT length = 0;
    while (text[length] != u'\0') {
        ++length;
    }
    return SysAllocStringLen(text, length);
}

extern "C" void SysFreeString(BSTR text) {
    if (text != nullptr) {
        std::free(Header(text));
    }
}

// Reads the stored length, so embedded NULs count.
extern "C" UINT SysStringByteLen(BSTR text) {
    return text == nullptr ? 0 : *Header(text);
}

extern "C" UINT SysStringLen(BSTR text) {
    return SysStringByteLen(text) / sizeof(OLECHAR);
}
