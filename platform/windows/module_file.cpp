#include "com/module_file.h"

#include <windows.h>

#include "com/wide_text.h"

namespace platform::com {

// The path in UTF-8, as every byte string of the control, read wide so that no folder name is
// lost to the ANSI code page.
std::string ModuleFileName(const void* address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(address), &module)) {
        return {};
    }
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return Utf8FromWide(path.c_str());
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace platform::com
