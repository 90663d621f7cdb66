/*
 * Reports display adapters as Windows enumerates them, then the current desktop mode. For each
 * adapter that is no mirroring driver, AdapterFacts combines three sources: the hardware id for
 * the PCI ids, the driver's registry key for chip and memory, and the display settings for the
 * largest mode. A source that yields nothing only leaves out its own facts. The enumeration
 * structures must have their size field set before the system fills them.
 */
#include "sources/gpu/gpu.h"

#include <windows.h>

#include <cctype>
#include <cstring>
#include <optional>

#include "base/utf8_calls.h"
#include "reading/registry_reader.h"
#include "reading/text_tools.h"
#include "records/value_key.h"
#include "sources/source_context_windows.h"

namespace kvo::detection {

namespace {

constexpr std::uint64_t kNvidia = 0x10de;
constexpr std::uint64_t kAmd = 0x1002;
constexpr std::uint64_t kIntel = 0x8086;

// The four hex digits after `field` ("VEN_") in a hardware id such as
// "PCI\VEN_10DE&DEV_1C82&SUBSYS_11BF1458&REV_A1".
std::optional<std::uint64_t> IdField(const std::string& hardware_id, std::string_view field) {
    // For "DEV_" in that id the four characters after the field are "1C82", read as 0x1C82. The
    // first occurrence counts.
    std::size_t at = hardware_id.find(field);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return ParseNumber(std::string_view(hardware_id).substr(at + field.size(), 4), 16);
}

constexpr std::uint64_t kMiB = 1024 * 1024;

// The adapter's driver key below HKEY_LOCAL_MACHINE, from the
// "\Registry\Machine\System\CurrentControlSet\Control\Video\{...}\0000" EnumDisplayDevices names.
std::string DriverKey(const char* device_key) {
    // The kernel's name for HKEY_LOCAL_MACHINE. It is compared without regard to case and cut off,
    // which leaves "System\CurrentControlSet\..."; a key under another root gives an empty string.
    constexpr std::string_view kMachine = "\\Registry\\Machine\\";
    std::string key = device_key;
    if (key.size() < kMachine.size() ||
        _strnicmp(key.c_str(), kMachine.data(), kMachine.size()) != 0) {
        return {};
    }
    return key.substr(kMachine.size());
}

// The display driver's name for the chip: REG_BINARY UTF-16 text as drivers write it (or REG_SZ).
std::string ChipType(const std::string& key) {
    if (std::optional<std::string> text =
            RegistryReader::Text(key, "HardwareInformation.ChipType")) {
        return *text;
    }
    std::optional<RegistryReader::Raw> raw =
        RegistryReader::Bytes(key, "HardwareInformation.ChipType");
    if (!raw || raw->type != REG_BINARY) {
        return {};
    }
    // The division drops an odd last byte, and the copy below takes just the whole characters.
    std::wstring wide(raw->bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(wide.data(), raw->bytes.data(), wide.size() * sizeof(wchar_t));
    // The binary value can hold a terminator and padding, so the text is cut at the first null;
    // c_str() ends the search when there is none.
    wide.resize(std::wcslen(wide.c_str()));
    return CollapseBlanks(Utf8FromWideText(wide));
}

// The adapter's own memory in bytes: the 64-bit value WDDM drivers write, else the older 32-bit
// one (REG_DWORD or four REG_BINARY bytes).
std::optional<std::uint64_t> AdapterMemory(const std::string& key) {
    // The order matters: a 32-bit value cannot express 4 GiB or more, so the 64-bit one is asked
    // first.
    for (const char* name :
         {"HardwareInformation.qwMemorySize", "HardwareInformation.MemorySize"}) {
        std::optional<RegistryReader::Raw> raw = RegistryReader::Bytes(key, name);
        if (raw && (raw->bytes.size() == 8 || raw->bytes.size() == 4)) {
            // Cleared first because a four-byte value fills only the low half on little-endian
            // Windows. The bytes 00 00 00 80 give 0x80000000, which is 2048 MiB.
            std::uint64_t bytes = 0;
            std::memcpy(&bytes, raw->bytes.data(), raw->bytes.size());
            return bytes;
        }
    }
    return std::nullopt;
}

// Compares by area alone, so of two shapes with equal area neither is the larger and LargestMode
// keeps the one listed first.
struct Mode {
    DWORD width = 0;
    DWORD height = 0;
    bool operator<(const Mode& other) const { return width * height < other.width * other.height; }
    std::string Text() const { return std::to_string(width) + "x" + std::to_string(height); }
};

std::optional<Mode> LargestMode(const char* device) {
    std::optional<Mode> largest;
    DEVMODEA mode{};
    mode.dmSize = sizeof(mode);
    // Bounded: a driver listing modes without end cannot hold the plug-in.
    for (DWORD at = 0; at < 4096 && EnumDisplaySettingsA(device, at, &mode); ++at) {
        // Drivers list a resolution again for each refresh rate and colour depth; the strict
        // comparison passes over such repeats.
        Mode found{mode.dmPelsWidth, mode.dmPelsHeight};
        if (!largest || *largest < found) {
            largest = found;
        }
    }
    return largest;
}

// Pushes one adapter's facts under the given index. The id is put in capitals first, because the
// searches for "VEN_", "DEV_" and the "PCI\" prefix heed case. Chip and memory come from the
// registry and do not depend on the PCI test further down, so an adapter without a PCI id can
// still report them.
void AdapterFacts(const DISPLAY_DEVICEA& adapter, int index, Facts& facts) {
    std::string hardware_id = adapter.DeviceID;
    for (char& c : hardware_id) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    facts.push_back({Key("video.name"), index, CollapseBlanks(adapter.DeviceString), {}});
    std::optional<std::uint64_t> vendor = IdField(hardware_id, "VEN_");
    std::optional<std::uint64_t> device = IdField(hardware_id, "DEV_");
    std::string driver_key = DriverKey(adapter.DeviceKey);
    if (std::string chip = ChipType(driver_key); !chip.empty()) {
        // The detail the score exchange sends, as on Linux: the PCI ids, then the chip's name.
        std::string ids = Hex4(vendor.value_or(0)) + ":" + Hex4(device.value_or(0));
        facts.push_back({Key("video.chipset"), index, chip, ids + " " + chip});
    }
    // A stored zero is treated like a missing value, so no adapter is reported with 0 bytes.
    if (std::optional<std::uint64_t> memory = AdapterMemory(driver_key); memory && *memory > 0) {
        facts.push_back({Key("video.memory"), index, std::to_string(*memory / kMiB), {}});
    }
    // Vendor 0 is no maker: a virtual adapter (Wine's among them) that names no hardware.
    if (hardware_id.starts_with("PCI\\") && vendor && device && *vendor != 0) {
        facts.push_back({Key("video.pnpid"), index, hardware_id, {}});
        facts.push_back({Key("video.pnpvendorid"), index, Hex4(*vendor), {}});
        facts.push_back({Key("video.pnpdeviceid"), index, Hex4(*device), {}});
        facts.push_back({Key("video.nvidia"), index, Bool(*vendor == kNvidia), {}});
        facts.push_back({Key("video.ati"), index, Bool(*vendor == kAmd), {}});
        facts.push_back({Key("video.intel"), index, Bool(*vendor == kIntel), {}});
        // SUBSYS_ holds the subsystem's device id, then its vendor id.
        if (std::size_t at = hardware_id.find("SUBSYS_"); at != std::string::npos) {
            std::string_view subsystem = std::string_view(hardware_id).substr(at + 7, 8);
            std::optional<std::uint64_t> sub_device = ParseNumber(subsystem.substr(0, 4), 16);
            std::optional<std::uint64_t> sub_vendor = ParseNumber(subsystem.substr(4), 16);
            if (sub_device && sub_vendor && subsystem.size() == 8) {
                facts.push_back({Key("video.pnpsubvendorid"), index, Hex4(*sub_vendor), {}});
                facts.push_back({Key("video.pnpsubdeviceid"), index, Hex4(*sub_device), {}});
            }
        }
    }
    // The modes are asked by the adapter's device name, so each adapter gets its own maximum.
    if (std::optional<Mode> largest = LargestMode(adapter.DeviceName)) {
        facts.push_back({Key("video.maxresolution"), index, largest->Text(), {}});
    }
}

}  // namespace

void GatherGpu(const SourceContext& /*context*/, Facts& facts) {
    int index = 0;
    DISPLAY_DEVICEA adapter{};
    adapter.cb = sizeof(adapter);
    // The position in the system's list and the reported index differ: if entry 1 of 0 to 2 is a
    // mirroring driver, the other two become 0 and 1. The limit of 64 ends the loop even if the
    // calls keep succeeding.
    for (DWORD at = 0; at < 64 && EnumDisplayDevicesA(nullptr, at, &adapter, 0); ++at) {
        // Mirroring drivers are no hardware.
        if ((adapter.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) == 0) {
            AdapterFacts(adapter, index++, facts);
        }
        // Starts each round with an empty structure, so no text of the previous adapter can
        // remain, and sets the size again because the reset cleared it.
        adapter = DISPLAY_DEVICEA{};
        adapter.cb = sizeof(adapter);
    }
    DEVMODEA current{};
    current.dmSize = sizeof(current);
    // A null device name means the display the calling thread runs on, so this describes one
    // display and not each adapter. A width of 0 counts as no answer.
    if (EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &current) && current.dmPelsWidth > 0) {
        facts.push_back({Key("graphics.resolution"),
                         0,
                         Mode{current.dmPelsWidth, current.dmPelsHeight}.Text(),
                         {}});
        facts.push_back({Key("graphics.colordepth"), 0, std::to_string(current.dmBitsPerPel), {}});
    }
}

}  // namespace kvo::detection
