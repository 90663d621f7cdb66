/*
 * Converts between UTF-16 and UTF-8 through the codepage functions, taking lengths from the
 * terminator for plain wide strings and from SysStringLen for BSTRs.
 */
#include "com/wide_text.h"

#include "codepage/unicode.h"
#include "com/oleauto.h"

namespace platform::com {

std::string Utf8FromWide(const OLECHAR* text) {
    if (text == nullptr) {
        return {};
    }
    // The converter demands this flag, but it is dropped: callers aren't told about malformed
    // text.
    bool invalid = false;
    return codepage::EncodeUtf8(std::u16string_view(text), invalid);
}

std::string Utf8FromBstr(BSTR text) {
    bool invalid = false;
    return codepage::EncodeUtf8(std::u16string_view(text, SysStringLen(text)), invalid);
}

std::u16string WideFromUtf8(std::string_view text) {
    bool invalid = false;
    return codepage::DecodeUtf8(text, invalid);
}

BSTR BstrFromUtf8(std::string_view text) {
    std::u16string wide = WideFromUtf8(text);
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

}  // namespace platform::com
