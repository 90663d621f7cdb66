/*
 * Converts between UTF-16 and a code page's bytes. Both directions resolve the page, check the
 * arguments, work out the input length, convert the whole input into a string and let CopyOut
 * measure or copy it. UTF-8 goes to the hand-written codec, other sets to iconv. A size query runs
 * the full conversion too, so asking first and converting after does the work twice.
 */
#include "codepage/stringapiset.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "codepage/code_page.h"
#include "codepage/iconv_converter.h"
#include "codepage/unicode.h"

using platform::codepage::CodePage;
using platform::codepage::IconvConverter;

namespace {

// Counts 16-bit units, not characters, and leaves out the NUL; the caller must pass terminated
// text.
std::size_t WideLength(LPCWSTR wide) {
    std::size_t length = 0;
    while (wide[length] != u'\0') {
        ++length;
    }
    return length;
}

// The Windows size protocol: count 0 asks for the size; a buffer too small is a failure.
template <typename Char>
int CopyOut(const std::basic_string<Char>& converted, Char* out, int out_count) {
    // The size is returned as an int, so a longer result cannot be reported and counts as a
    // failure.
    if (converted.size() > static_cast<std::size_t>(INT32_MAX)) {
        return 0;
    }
    int needed = static_cast<int>(converted.size());
    if (out_count == 0) {
        return needed;
    }
    if (out_count < needed) {
        return 0;
    }
    // No terminator is added: "abc" passed with length 3 gives 3 units, and with -1 it gives 4,
    // the last being the NUL.
    std::copy(converted.begin(), converted.end(), out);
    return needed;
}

// The flag is only ever raised, so the caller must start it as false. An empty result means iconv
// does not know the set.
std::optional<std::u16string> Decode(const CodePage& code_page, std::string_view bytes,
                                     bool& invalid) {
    if (code_page.IsUtf8()) {
        return platform::codepage::DecodeUtf8(bytes, invalid);
    }
    return IconvConverter::Decode(code_page.charset(), bytes, invalid);
}

// UTF-8 ignores default_char, and used_default then reports unpaired surrogates.
std::optional<std::string> Encode(const CodePage& code_page, std::u16string_view text,
                                  char default_char, bool& used_default) {
    if (code_page.IsUtf8()) {
        return platform::codepage::EncodeUtf8(text, used_default);
    }
    return IconvConverter::Encode(code_page.charset(), text, default_char, used_default);
}

}  // namespace

extern "C" {

UINT GetACP() {
    return CodePage::Ansi().number();
}

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR bytes, int byte_count, LPWSTR wide,
                        int wide_count) {
    std::optional<CodePage> page = CodePage::Resolve(code_page);
    // A null output is accepted only together with count 0, the size query.
    if (!page || bytes == nullptr || byte_count == 0 || byte_count < -1 || wide_count < 0 ||
        (wide_count > 0 && wide == nullptr)) {
        return 0;
    }
    std::size_t length =
        byte_count == -1 ? std::strlen(bytes) + 1 : static_cast<std::size_t>(byte_count);
    bool invalid = false;
    std::optional<std::u16string> text = Decode(*page, std::string_view(bytes, length), invalid);
    if (!text || (invalid && (flags & MB_ERR_INVALID_CHARS) != 0)) {
        return 0;
    }
    return CopyOut(*text, wide, wide_count);
}

int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_count, LPSTR bytes,
                        int byte_count, LPCSTR default_char, LPBOOL used_default_char) {
    std::optional<CodePage> page = CodePage::Resolve(code_page);
    if (!page || wide == nullptr || wide_count == 0 || wide_count < -1 || byte_count < 0 ||
        (byte_count > 0 && bytes == nullptr)) {
        return 0;
    }
    // The test is on the resolved page, so CP_ACP under a UTF-8 locale refuses these arguments
    // just as CP_UTF8 does.
    if (page->IsUtf8() && (default_char != nullptr || used_default_char != nullptr)) {
        return 0;
    }
    std::size_t length =
        wide_count == -1 ? WideLength(wide) + 1 : static_cast<std::size_t>(wide_count);
    char replacement = default_char != nullptr ? default_char[0] : '?';
    bool replaced = false;
    std::optional<std::string> converted =
        Encode(*page, std::u16string_view(wide, length), replacement, replaced);
    if (!converted || (replaced && page->IsUtf8() && (flags & WC_ERR_INVALID_CHARS) != 0)) {
        return 0;
    }
    // Set before the copy, so the caller gets the answer from a size query and when the buffer is
    // too small as well.
    if (used_default_char != nullptr) {
        *used_default_char = replaced ? TRUE : FALSE;
    }
    return CopyOut(*converted, bytes, byte_count);
}

}  // extern "C"
