// On Windows the control's byte strings are in the ANSI code page, so the texts that cross the
// COM boundary convert through it; a character the code page cannot hold becomes its default
// character, as everywhere in Windows.
#include "com/wide_text.h"

#include <windows.h>

#include <oleauto.h>

namespace platform::com {

std::string Utf8FromWide(const OLECHAR* text) {
    if (text == nullptr || *text == 0) {
        return {};
    }
    int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, narrow.data(), size, nullptr, nullptr);
    narrow.resize(static_cast<std::size_t>(size) - 1);
    return narrow;
}

std::string Utf8FromBstr(BSTR text) {
    int length = static_cast<int>(SysStringLen(text));
    if (length == 0) {
        return {};
    }
    int size = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, length, narrow.data(), size, nullptr, nullptr);
    return narrow;
}

std::basic_string<OLECHAR> WideFromUtf8(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    int length = static_cast<int>(text.size());
    int size = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    std::basic_string<OLECHAR> wide(static_cast<std::size_t>(size), OLECHAR{0});
    MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), size);
    return wide;
}

BSTR BstrFromUtf8(std::string_view text) {
    std::basic_string<OLECHAR> wide = WideFromUtf8(text);
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

}  // namespace platform::com
