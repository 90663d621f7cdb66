#include "sources/os/os.h"

#include <windows.h>

#include <array>

#include "reading/registry_reader.h"
#include "reading/text_tools.h"
#include "records/value_key.h"
#include "sources/source_context_windows.h"

namespace kvo::detection {

namespace {

constexpr const char* kCurrentVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// GetVersionEx answers what the program's manifest allows it to know; the kernel's own call
// tells the truth.
std::optional<RTL_OSVERSIONINFOW> KernelVersion() {
    using RtlGetVersionCall = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    auto call = ntdll == nullptr ? nullptr
                                 : reinterpret_cast<RtlGetVersionCall>(reinterpret_cast<void*>(
                                       GetProcAddress(ntdll, "RtlGetVersion")));
    RTL_OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    if (call == nullptr || call(&info) != 0) {
        return std::nullopt;
    }
    return info;
}

// Whether the machine runs a 64-bit Windows, asked from inside this 32-bit process.
std::optional<bool> Is64BitWindows() {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    using Wow64Process2Call = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
    if (auto call2 = reinterpret_cast<Wow64Process2Call>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process2")))) {
        USHORT process = 0;
        USHORT machine = 0;
        if (call2(GetCurrentProcess(), &process, &machine)) {
            return machine == IMAGE_FILE_MACHINE_AMD64 || machine == IMAGE_FILE_MACHINE_ARM64 ||
                   machine == IMAGE_FILE_MACHINE_IA64;
        }
    }
    using Wow64ProcessCall = BOOL(WINAPI*)(HANDLE, BOOL*);
    if (auto call = reinterpret_cast<Wow64ProcessCall>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")))) {
        BOOL wow64 = FALSE;
        if (call(GetCurrentProcess(), &wow64)) {
            return wow64 != FALSE;
        }
    }
    return std::nullopt;
}

struct Release {
    DWORD major;
    DWORD minor;
    ValueKey flag;
};
constexpr std::array<Release, 4> kReleases = {{
    {5, 0, Key("os.2000")},
    {5, 1, Key("os.xp")},
    {5, 2, Key("os.2003")},
    {6, 0, Key("os.vista")},
}};

}  // namespace

void GatherOs(const SourceContext& /*context*/, Facts& facts) {
    std::string name = RegistryReader::Text(kCurrentVersionKey, "ProductName").value_or("");
    facts.push_back({Key("os.name"), 0, CollapseBlanks(name), {}});
    if (std::optional<RTL_OSVERSIONINFOW> version = KernelVersion()) {
        facts.push_back({Key("os.version"),
                         0,
                         std::to_string(version->dwMajorVersion) + "." +
                             std::to_string(version->dwMinorVersion) + "." +
                             std::to_string(version->dwBuildNumber),
                         {}});
        bool nt = version->dwPlatformId == VER_PLATFORM_WIN32_NT;
        facts.push_back({Key("os.nt"), 0, Bool(nt), {}});
        for (const Release& release : kReleases) {
            facts.push_back({release.flag,
                             0,
                             Bool(nt && version->dwMajorVersion == release.major &&
                                  version->dwMinorVersion == release.minor),
                             {}});
        }
        std::string pack;
        for (const WCHAR* c = version->szCSDVersion; *c != 0 && c < std::end(version->szCSDVersion);
             ++c) {
            pack += *c < 0x80 ? static_cast<char>(*c) : '?';
        }
        facts.push_back({Key("os.servicepack"), 0, pack, {}});
    }
    if (std::optional<bool> wide = Is64BitWindows()) {
        facts.push_back({Key("os.64bit"), 0, Bool(*wide), {}});
    }
}

}  // namespace kvo::detection
