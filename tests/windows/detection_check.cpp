// The Windows detection plug-in under Wine: loads libkvo_detection.dll as the control does, prints
// its records (one "group.name[index] = value" line each) and checks every record against what
// the same Win32 call gives this program, and cpu.count and ram.size against the host's own
// figures when they are given. Prints one line per failed check and exits with their count.
// Usage: detection_check.exe DLL [HOST_CPUS HOST_RAM_MB]
// Winsock before windows.h; iphlpapi.h and mmsystem.h after it.
#include <winsock2.h>

#include <windows.h>

#include <iphlpapi.h>
#include <mmsystem.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Raised by Fail alone, from Parse and Detect as well as from main's comparisons, and returned as
// the exit status. A failure does not stop the run.
int failures = 0;

void Fail(const std::string& what) {
    std::printf("FAILED: %s\n", what.c_str());
    ++failures;
}

using Records = std::map<std::string, std::string>;  // "group.name[index]" -> value

// Turns the plug-in's text into a map. A line must have eight fields parted by tabs, of which 1, 2
// and 3 form the key and 6 is the value. For example, the fields x, cpu, count, 0, x, x, 8, x
// become "cpu.count[0]" with the value "8". A later line with the same key replaces the earlier
// one.
Records Parse(const std::string& text) {
    Records records;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        // Two tabs in a row yield an empty field, so the later fields keep their positions.
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos;
             start = tab + 1) {
            fields.push_back(line.substr(start, tab - start));
        }
        // The text after the last tab is a field as well. A line without tabs thus has one field,
        // and so does a blank line; both are reported as malformed.
        fields.push_back(line.substr(start));
        if (fields.size() != 8) {
            Fail("record of " + std::to_string(fields.size()) + " fields: " + line);
            continue;
        }
        records[fields[1] + "." + fields[2] + "[" + fields[3] + "]"] = fields[6];
    }
    return records;
}

// Returns the plug-in's whole report. When the library, its exports or GetSystem fail, the result
// is empty, so main then also reports as missing each record that the system can tell.
std::string Detect(const char* dll) {
    HMODULE plugin = LoadLibraryA(dll);
    if (plugin == nullptr) {
        Fail(std::string("LoadLibrary ") + dll);
        return {};
    }
    using SetConfigCall = int(__cdecl*)(const char*);
    using GetSystemCall = int(__cdecl*)(const char*, const char**);
    // The step through void* avoids a direct cast between two unrelated function pointer types,
    // which compilers warn about.
    auto set_config = reinterpret_cast<SetConfigCall>(
        reinterpret_cast<void*>(GetProcAddress(plugin, "SetConfig")));
    auto get_system = reinterpret_cast<GetSystemCall>(
        reinterpret_cast<void*>(GetProcAddress(plugin, "GetSystem")));
    if (set_config == nullptr || get_system == nullptr) {
        Fail("exports SetConfig and GetSystem");
        return {};
    }
    // The configuration is set before the report is asked for. Both calls answer 0 for success; a
    // failure here is counted, but GetSystem is still tried.
    if (set_config("<?xml version=\"1.0\" encoding=\"utf-8\"?><config></config>") != 0) {
        Fail("SetConfig");
    }
    const char* text = nullptr;
    if (get_system("", &text) != 0 || text == nullptr) {
        Fail("GetSystem");
        return {};
    }
    // The return copies the text into a string, so nothing depends later on the buffer inside the
    // plug-in, which stays loaded.
    return text;
}

// Reads a string value under HKEY_LOCAL_MACHINE. A missing value, one of another type or one too
// long for the buffer gives none, whereas an empty value gives an empty string.
std::optional<std::string> MachineText(const char* key, const char* name) {
    char text[1024] = {};
    DWORD size = sizeof(text) - 1;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ | RRF_NOEXPAND, nullptr, text,
                     &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::string(text);
}

// What the check program itself finds for a record: its value, or none when the system does not
// answer (the plug-in must then leave the record out).
using Expected = std::function<std::optional<std::string>()>;

std::optional<std::string> LogicalCount() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return std::to_string(info.dwNumberOfProcessors);
}

// Whole megabytes, rounded down: 8589000000 bytes are just short of 8192 MB and give "8191".
// dwLength must be set first, or the call fails.
std::optional<std::string> RamMegabytes() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) {
        return std::nullopt;
    }
    return std::to_string(status.ullTotalPhys / (1024 * 1024));
}

std::optional<std::string> OsVersion() {
    using Call = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);
    // RtlGetVersion is looked up at run time in ntdll, which each Windows process has loaded
    // already, so no LoadLibrary is needed. Unlike GetVersionEx, its answer does not depend on the
    // program's manifest.
    auto call = reinterpret_cast<Call>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlGetVersion")));
    RTL_OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    if (call == nullptr || call(&info) != 0) {
        return std::nullopt;
    }
    return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
           std::to_string(info.dwBuildNumber);
}

std::optional<std::string> ServicePack() {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof(info);
    // An empty text means that no service pack is installed. That counts as no answer, so the
    // record must be absent, not empty.
    if (!GetVersionExA(&info) || info.szCSDVersion[0] == '\0') {
        return std::nullopt;
    }
    return std::string(info.szCSDVersion);
}

std::optional<std::string> ProcessorMhz() {
    DWORD mhz = 0;
    DWORD size = sizeof(mhz);
    // A stored speed of 0 is treated like a missing one.
    if (RegGetValueA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                     "~MHz", RRF_RT_REG_DWORD, nullptr, &mhz, &size) != ERROR_SUCCESS ||
        mhz == 0) {
        return std::nullopt;
    }
    return std::to_string(mhz);
}

std::optional<std::string> CpuidVendor() {
    int regs[4] = {};
    // CPUID leaf 0 gives the vendor's twelve letters in EBX, EDX and ECX, in that order. The array
    // holds EAX, EBX, ECX and EDX, so the copies below take elements 1, 3 and 2. The thirteenth
    // byte stays zero and ends the string.
    __asm__ volatile("cpuid" : "=a"(regs[0]), "=b"(regs[1]), "=c"(regs[2]), "=d"(regs[3]) : "a"(0));
    char vendor[13] = {};
    std::memcpy(vendor, &regs[1], 4);
    std::memcpy(vendor + 4, &regs[3], 4);
    std::memcpy(vendor + 8, &regs[2], 4);
    return vendor[0] == '\0' ? std::nullopt : std::optional<std::string>(vendor);
}

// The largest mode of the first adapter, by area.
std::optional<std::string> LargestMode() {
    DISPLAY_DEVICEA adapter{};
    adapter.cb = sizeof(adapter);
    if (!EnumDisplayDevicesA(nullptr, 0, &adapter, 0)) {
        return std::nullopt;
    }
    DEVMODEA mode{};
    mode.dmSize = sizeof(mode);
    DWORD best = 0;
    std::string text;
    // The mode is chosen by area, not by width: 1280x1024 (1310720 pixels) beats 1600x800
    // (1280000). Of two modes with equal areas the first one stays. The limit of 4096 ends the
    // loop even if the driver never stops answering.
    for (DWORD at = 0; EnumDisplaySettingsA(adapter.DeviceName, at, &mode) && at < 4096; ++at) {
        if (mode.dmPelsWidth * mode.dmPelsHeight > best) {
            best = mode.dmPelsWidth * mode.dmPelsHeight;
            text = std::to_string(mode.dmPelsWidth) + "x" + std::to_string(mode.dmPelsHeight);
        }
    }
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// A registry version with its commas as dots, up to the first blank.
std::optional<std::string> MachineVersion(const char* key, const char* name) {
    std::optional<std::string> text = MachineText(key, name);
    if (!text) {
        return text;
    }
    // Without a blank, find returns npos and substr takes the whole text. So "4,09,00 b" becomes
    // "4.09.00", and "4,09" becomes "4.09".
    std::string version = text->substr(0, text->find(' '));
    for (char& c : version) {
        c = c == ',' ? '.' : c;
    }
    return version;
}

// True only for a 32-bit process on 64-bit Windows; a 64-bit process gets false. The plug-in runs
// inside this same process, so the question has the same answer for both.
std::optional<std::string> Wow64() {
    BOOL wow64 = FALSE;
    if (!IsWow64Process(GetCurrentProcess(), &wow64)) {
        return std::nullopt;
    }
    return wow64 ? "true" : "false";
}

// Goes through the letters in order and answers for the first fixed drive that reports a size. A
// fixed drive whose query fails, or whose total is 0, is passed over and the search goes on.
std::optional<std::string> FirstFixedDrive(bool free_space) {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::string root = std::string(1, letter) + ":\\";
        // Bit 0 of the mask stands for A, so C is bit 2. The mask is tested first, so the drive
        // type is asked only for letters in use.
        if ((GetLogicalDrives() & (1u << (letter - 'A'))) == 0 ||
            GetDriveTypeA(root.c_str()) != DRIVE_FIXED) {
            continue;
        }
        ULARGE_INTEGER caller{}, total{}, free{};
        if (GetDiskFreeSpaceExA(root.c_str(), &caller, &total, &free) && total.QuadPart > 0) {
            // Shifting by 20 bits divides by 1048576, so 1073741824 bytes give "1024". The free
            // figure is that of the whole volume, not the part open to this user.
            return std::to_string((free_space ? free.QuadPart : total.QuadPart) >> 20);
        }
    }
    return std::nullopt;
}

// Takes adapter 0, whether or not it is part of the desktop. The cb field must hold the
// structure's size before the call.
std::optional<DISPLAY_DEVICEA> FirstAdapter() {
    DISPLAY_DEVICEA adapter{};
    adapter.cb = sizeof(adapter);
    if (!EnumDisplayDevicesA(nullptr, 0, &adapter, 0)) {
        return std::nullopt;
    }
    return adapter;
}

// The chip the first adapter's driver key names, read wide as its REG_BINARY text is stored.
std::optional<std::string> FirstChipType() {
    auto adapter = FirstAdapter();
    std::string key = adapter ? adapter->DeviceKey : "";
    const std::string machine = "\\Registry\\Machine\\";
    if (key.size() <= machine.size() || _strnicmp(key.c_str(), machine.c_str(), machine.size())) {
        return std::nullopt;
    }
    std::wstring wide_key(key.begin() + static_cast<std::ptrdiff_t>(machine.size()), key.end());
    wchar_t chip[256] = {};
    DWORD size = sizeof(chip) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, wide_key.c_str(), L"HardwareInformation.ChipType",
                     RRF_RT_REG_BINARY | RRF_RT_REG_SZ, nullptr, chip, &size) != ERROR_SUCCESS ||
        chip[0] == 0) {
        return std::nullopt;
    }
    char text[512] = {};
    WideCharToMultiByte(CP_UTF8, 0, chip, -1, text, sizeof(text) - 1, nullptr, nullptr);
    return std::string(text);
}

// The null device name means the current display, and ENUM_CURRENT_SETTINGS asks for the mode in
// use, where LargestMode walks the list of possible ones. The flag picks colour depth or size.
std::optional<std::string> CurrentMode(bool depth) {
    DEVMODEA mode{};
    mode.dmSize = sizeof(mode);
    if (!EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode) || mode.dmPelsWidth == 0) {
        return std::nullopt;
    }
    return depth ? std::to_string(mode.dmBitsPerPel)
                 : std::to_string(mode.dmPelsWidth) + "x" + std::to_string(mode.dmPelsHeight);
}

std::optional<std::string> FirstWaveOut() {
    WAVEOUTCAPSA caps{};
    // Device 0 exists only when the count is above 0. The structure has a fixed-size name field,
    // so a long device name arrives cut short.
    if (waveOutGetNumDevs() == 0 || waveOutGetDevCapsA(0, &caps, sizeof(caps)) != 0) {
        return std::nullopt;
    }
    return std::string(caps.szPname);
}

// The number of adapters with a hardware address, as the plug-in counts them.
std::optional<std::string> HardwareAdapters() {
    ULONG size = 64 * 1024;
    std::vector<unsigned char> buffer(size);
    auto* list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    // A list that does not fit into the 64 KB buffer is an error here and gives none, and so does
    // a system without adapters. The entries are linked inside buffer, which must therefore live
    // as long as the loop.
    if (GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, list, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    int count = 0;
    for (auto* adapter = list; adapter != nullptr; adapter = adapter->Next) {
        // Stays true for an address of length 0 as well as for one made only of zeros, so neither
        // kind is counted. One byte other than zero is enough to count the adapter, unless it is a
        // loopback or tunnel.
        bool zero = true;
        for (ULONG at = 0; at < adapter->PhysicalAddressLength; ++at) {
            zero = zero && adapter->PhysicalAddress[at] == 0;
        }
        if (adapter->IfType != IF_TYPE_SOFTWARE_LOOPBACK && adapter->IfType != IF_TYPE_TUNNEL &&
            !zero) {
            ++count;
        }
    }
    return count == 0 ? std::nullopt : std::optional<std::string>(std::to_string(count));
}

// Joins the words with single blanks and drops blanks at both ends: "  A   B " becomes "A B". Text
// made only of blanks becomes none, so the matching record must be absent.
std::optional<std::string> Collapsed(std::optional<std::string> text) {
    if (!text) {
        return text;
    }
    std::string out;
    std::istringstream words(*text);
    for (std::string word; words >> word;) {
        out += (out.empty() ? "" : " ") + word;
    }
    return out.empty() ? std::nullopt : std::optional<std::string>(out);
}

// The record name must be spelled exactly like a key built by Parse, index included.
struct Check {
    const char* record;
    Expected expected;
};

// The number of records of a value (its instances [0], [1], ...); with hashes_only those that
// hold a hash: the plug-in's network records hold hashes, so what can be checked is that one MAC
// hash appears per hardware adapter.
std::string CountOf(const Records& records, const std::string& value, bool hashes_only = true) {
    int count = 0;
    for (const auto& [name, text] : records) {
        count += name.starts_with(value + "[") && (!hashes_only || text.size() == 32) ? 1 : 0;
    }
    return std::to_string(count);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("usage: detection_check.exe DLL [HOST_CPUS HOST_RAM_MB [HOST_DISKS]]\n");
        return 2;
    }
    Records records = Parse(Detect(argv[1]));
    for (const auto& [name, value] : records) {
        std::printf("%s = %s\n", name.c_str(), value.c_str());
    }
    const char* cpu_key = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
    const std::vector<Check> checks = {
        {"cpu.name[0]", [&] { return Collapsed(MachineText(cpu_key, "ProcessorNameString")); }},
        {"cpu.count[0]", LogicalCount},
        {"cpu.speed[0]", ProcessorMhz},
        {"cpu.manufacturer[0]", CpuidVendor},
        {"ram.size[0]", RamMegabytes},
        {"os.name[0]",
         [] {
             return Collapsed(
                 MachineText("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "ProductName"));
         }},
        {"os.version[0]", OsVersion},
        {"os.64bit[0]", Wow64},
        {"os.servicepack[0]", ServicePack},
        {"harddrive.size[0]", [] { return FirstFixedDrive(false); }},
        {"video.name[0]",
         []() -> std::optional<std::string> {
             auto adapter = FirstAdapter();
             return adapter ? Collapsed(std::string(adapter->DeviceString)) : std::nullopt;
         }},
        {"video.pnpid[0]",
         []() -> std::optional<std::string> {
             auto adapter = FirstAdapter();
             std::string id = adapter ? adapter->DeviceID : "";
             CharUpperA(id.data());
             // Vendor 0000 names no hardware and is left out.
             bool pci = id.starts_with("PCI\\VEN_") && !id.starts_with("PCI\\VEN_0000");
             return pci ? std::optional<std::string>(id) : std::nullopt;
         }},
        {"video.maxresolution[0]", LargestMode},
        {"video.chipset[0]", [] { return Collapsed(FirstChipType()); }},
        {"graphics.resolution[0]", [] { return CurrentMode(false); }},
        {"graphics.colordepth[0]", [] { return CurrentMode(true); }},
        {"sound.name[0]", [] { return Collapsed(FirstWaveOut()); }},
        {"software.ieversion[0]",
         [] { return MachineText("SOFTWARE\\Microsoft\\Internet Explorer", "svcVersion"); }},
        {"software.mediaplayerversion[0]",
         [] {
             return MachineVersion("SOFTWARE\\Microsoft\\MediaPlayer\\PlayerUpgrade",
                                   "PlayerVersion");
         }},
        {"directx.version[0]",
         [] { return MachineVersion("SOFTWARE\\Microsoft\\DirectX", "Version"); }},
    };
    for (const Check& check : checks) {
        std::optional<std::string> expected = check.expected();
        auto found = records.find(check.record);
        if (!expected && found != records.end()) {
            Fail(std::string(check.record) + " is '" + found->second + "', the system tells none");
        } else if (expected && found == records.end()) {
            Fail(std::string(check.record) + " is missing, the system tells '" + *expected + "'");
        } else if (expected && found->second != *expected) {
            Fail(std::string(check.record) + " is '" + found->second + "', the system tells '" +
                 *expected + "'");
        }
    }
    std::optional<std::string> adapters = HardwareAdapters();
    if (adapters.value_or("0") != CountOf(records, "networkdevice.mac")) {
        Fail("networkdevice.mac hashes: " + CountOf(records, "networkdevice.mac") +
             ", hardware adapters: " + adapters.value_or("0"));
    }
    if (argc >= 5) {
        // The Unix devices under the prefix's fixed drives: each disk once, whatever letters
        // show it.
        if (CountOf(records, "harddrive.size", false) != argv[4]) {
            Fail("harddrive.size records: " + CountOf(records, "harddrive.size", false) +
                 ", the host's devices under the fixed drives: " + argv[4]);
        }
    }
    if (argc >= 4) {
        // The host's figures: Wine hands the Linux kernel's counts to Windows programs unchanged.
        if (records["cpu.count[0]"] != argv[2]) {
            Fail("cpu.count is '" + records["cpu.count[0]"] + "', the host has " + argv[2]);
        }
        if (records["ram.size[0]"] != argv[3]) {
            Fail("ram.size is '" + records["ram.size[0]"] + "' MB, the host has " + argv[3]);
        }
    }
    std::printf("%zu records, %d failed checks\n", records.size(), failures);
    return failures;
}
