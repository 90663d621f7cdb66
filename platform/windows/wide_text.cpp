// The control's byte strings are UTF-8 on Windows as on Linux, so every text that crosses the COM
// boundary (registry scripts, the module's path, type library names) converts through UTF-8.
#include "com/wide_text.h"

#include <windows.h>

#include <oleauto.h>

namespace platform::com {

std::string Utf8FromWide(const OLECHAR* text) {
    if (text == nullptr || *text == 0) {
        return {};
    }
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), size, nullptr, nullptr);
    narrow.resize(static_cast<std::size_t>(size) - 1);
    return narrow;
}

std::string Utf8FromBstr(BSTR text) {
    int length = static_cast<int>(SysStringLen(text));
    if (length == 0) {
        return {};
    }
    int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, narrow.data(), size, nullptr, nullptr);
    return narrow;
}

std::basic_string<OLECHAR> WideFromUtf8(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    int length = static_cast<int>(text.size());
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::basic_string<OLECHAR> wide(static_cast<std::size_t>(size), OLECHAR{0});
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), size);
    return wide;
}

BSTR BstrFromUtf8(std::string_view text) {
    std::basic_string<OLECHAR> wide = WideFromUtf8(text);
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

}  // namespace platform::com
