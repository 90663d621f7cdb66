/*
 * Converts text between BSTRs and byte strings in a code page the caller picks. ToText measures
 * its output before converting, while FromText relies on a size bound and converts once.
 */
#include "control/bstr_text.h"

#include <cstring>
#include <string>

#include "codepage/stringapiset.h"
#include "com/oleauto.h"

namespace kvo {

std::string BstrText::ToText(BSTR text, UINT codePage) {
    if (text == nullptr) {
        return {};
    }
    UINT length = 0;
    // A BSTR can hold NULs inside its stored length, so both limits apply: "ab", NUL, "c" has size
    // 4 and gives length 2.
    for (UINT size = SysStringLen(text); length < size && text[length] != OLECHAR{0};) {
        ++length;
    }
    if (length == 0) {
        return {};
    }
    int needed = WideCharToMultiByte(codePage, 0, text, static_cast<int>(length), nullptr, 0,
                                     nullptr, nullptr);
    if (needed <= 0) {
        return {};
    }
    std::string bytes(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(codePage, 0, text, static_cast<int>(length), bytes.data(), needed, nullptr,
                        nullptr);
    return bytes;
}

BSTR BstrText::FromText(const std::string& text, UINT codePage) {
    // strlen instead of size() drops whatever follows an embedded NUL.
    auto length = static_cast<int>(std::strlen(text.c_str()));
    if (length == 0) {
        return SysAllocStringLen(nullptr, 0);
    }
    // No code page needs more UTF-16 units than bytes, so one conversion pass is enough.
    std::basic_string<OLECHAR> wide(static_cast<std::size_t>(length), OLECHAR{0});
    int converted = MultiByteToWideChar(codePage, 0, text.c_str(), length, wide.data(), length);
    // A failed conversion counts as 0 units and gives a zero-length BSTR.
    return SysAllocStringLen(wide.data(), static_cast<UINT>(converted > 0 ? converted : 0));
}

}  // namespace kvo
