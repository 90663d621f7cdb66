#include "sources/gpu/gpu.h"

#include <windows.h>

#include <cctype>
#include <optional>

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
    std::size_t at = hardware_id.find(field);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return ParseNumber(std::string_view(hardware_id).substr(at + field.size(), 4), 16);
}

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
        Mode found{mode.dmPelsWidth, mode.dmPelsHeight};
        if (!largest || *largest < found) {
            largest = found;
        }
    }
    return largest;
}

void AdapterFacts(const DISPLAY_DEVICEA& adapter, int index, Facts& facts) {
    std::string hardware_id = adapter.DeviceID;
    for (char& c : hardware_id) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    facts.push_back({Key("video.name"), index, CollapseBlanks(adapter.DeviceString), {}});
    std::optional<std::uint64_t> vendor = IdField(hardware_id, "VEN_");
    std::optional<std::uint64_t> device = IdField(hardware_id, "DEV_");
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
    if (std::optional<Mode> largest = LargestMode(adapter.DeviceName)) {
        facts.push_back({Key("video.maxresolution"), index, largest->Text(), {}});
    }
}

}  // namespace

void GatherGpu(const SourceContext& /*context*/, Facts& facts) {
    int index = 0;
    DISPLAY_DEVICEA adapter{};
    adapter.cb = sizeof(adapter);
    for (DWORD at = 0; at < 64 && EnumDisplayDevicesA(nullptr, at, &adapter, 0); ++at) {
        // Mirroring drivers are no hardware.
        if ((adapter.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) == 0) {
            AdapterFacts(adapter, index++, facts);
        }
        adapter = DISPLAY_DEVICEA{};
        adapter.cb = sizeof(adapter);
    }
    DEVMODEA current{};
    current.dmSize = sizeof(current);
    if (EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &current) && current.dmPelsWidth > 0) {
        facts.push_back({Key("graphics.resolution"),
                         0,
                         Mode{current.dmPelsWidth, current.dmPelsHeight}.Text(),
                         {}});
        facts.push_back({Key("graphics.colordepth"), 0, std::to_string(current.dmBitsPerPel), {}});
    }
}

}  // namespace kvo::detection
