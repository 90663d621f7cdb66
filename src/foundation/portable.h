// What differs between the control's two targets, kept in this one header so the rest of the
// sources read alike on both: the wide text of the COM boundary (OLECHAR, char16_t on Linux and
// wchar_t on Windows; literals through OLESTR("...")), the thread-safe local-time call, and the
// cast of an export found by name to its real function type.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "base/windef.h"

namespace kvo {

using WideString = std::basic_string<OLECHAR>;
using WideStringView = std::basic_string_view<OLECHAR>;

// The local time of time_point, or false when the C library cannot express it.
inline bool LocalTime(std::time_t time_point, std::tm& out) {
#if defined(_WIN32)
    return localtime_s(&out, &time_point) == 0;
#else
    return localtime_r(&time_point, &out) != nullptr;
#endif
}

// GetProcAddress gives one generic function type; going through void (*)() is the cast compilers
// accept to any other function type without a warning.
template <typename Function, typename Found>
Function ExportAs(Found found) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

}  // namespace kvo
