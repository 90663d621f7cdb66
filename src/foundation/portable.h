// What differs between the control's two targets, kept in this one header so the rest of the
// sources read alike on both: the wide text of the COM boundary (OLECHAR, char16_t on Linux and
// wchar_t on Windows; literals through OLESTR("...")), the code pages of its byte strings, the
// 64-bit Windows control's plug-in folder and configuration query, the per-user installation,
// the thread-safe local-time call, and the cast of an export found by name to its real function
// type.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "base/windef.h"
#include "codepage/stringapiset.h"

namespace kvo {

using WideString = std::basic_string<OLECHAR>;
using WideStringView = std::basic_string_view<OLECHAR>;

// The code pages script texts convert through at the COM boundary, where the calling thread's or
// the system's ANSI code page is named. On Windows both are UTF-8, whatever the ANSI code page, so
// a document the control parses or sends holds every character and is UTF-8 as it declares; on
// Linux they are the layer's, the locale's character set.
#if defined(_WIN32)
inline constexpr UINT kThreadTextCodePage = CP_UTF8;
inline constexpr UINT kSystemTextCodePage = CP_UTF8;
#else
inline constexpr UINT kThreadTextCodePage = CP_THREAD_ACP;
inline constexpr UINT kSystemTextCodePage = CP_ACP;
#endif

// Where below the installation's "LibDir" the control's own plug-ins lie: a 64-bit control cannot
// load the 32-bit plug-ins, so its own are in the folder x64 there. It asks the service for the
// setup programs of its own build by adding kConfigurationQuery to the configuration location;
// every other build asks for that location as it is.
#if defined(_WIN64)
inline constexpr const char* kPluginFolder = "\\x64";
inline constexpr const char* kConfigurationQuery = "?arch=x64";
#else
inline constexpr const char* kPluginFolder = "";
inline constexpr const char* kConfigurationQuery = "";
#endif

// Whether start-up also reads a per-user installation (HKEY_CURRENT_USER), which a setup program
// run without elevation makes on Windows; the Linux layer has the machine's hive only.
#if defined(_WIN32)
inline constexpr bool kPerUserInstallations = true;
#else
inline constexpr bool kPerUserInstallations = false;
#endif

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
