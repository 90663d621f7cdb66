/*
 * Lists display controllers from the PCI tree and joins each with the displays it drives.
 * GatherGpu first collects the connected displays, then walks the PCI devices and hands those of
 * the display class to GatherAdapter, which matches displays to its card by PCI address. Adapter
 * facts carry the adapter's index, while the preferred resolutions are pushed at the end under a
 * numbering of their own. An adapter whose ids cannot be read adds no facts and uses up no index.
 */
#include "sources/gpu/gpu.h"

#include <cctype>

#include "reading/text_tools.h"
#include "sources/source_context_linux.h"

namespace kvo::detection {

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint16_t kNvidia = 0x10de;
constexpr std::uint16_t kAmd = 0x1002;
constexpr std::uint16_t kIntel = 0x8086;

struct Resolution {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::string Text() const { return std::to_string(width) + "x" + std::to_string(height); }
    // Orders by area, then by width: 1600x1200 (1920000 pixels) is below 1920x1080 (2073600), and
    // 1200x1600 is below 1600x1200. The width settles ties, so the largest mode does not depend on
    // the order of listing.
    bool operator<(const Resolution& other) const {
        return width * height < other.width * other.height ||
               (width * height == other.width * other.height && width < other.width);
    }
};

std::optional<Resolution> ParseMode(std::string_view mode) {
    mode = Trim(mode);
    std::size_t x = mode.find('x');
    // Interlaced modes carry a trailing "i".
    std::size_t end = mode.find_first_not_of("0123456789", x + 1);
    // In "1920x1080i" x is 4 and end is 9, so the height is the four characters from 5, "1080".
    // Without a suffix end is npos and the height runs to the end of the text. Without an "x", x +
    // 1 wraps to 0, and the test on the height below rejects the text.
    std::optional<std::uint64_t> width = ParseNumber(mode.substr(0, x));
    std::optional<std::uint64_t> height =
        x == std::string_view::npos ? std::nullopt : ParseNumber(mode.substr(x + 1, end - x - 1));
    if (!width || !height || *width == 0 || *height == 0) {
        return std::nullopt;
    }
    return Resolution{*width, *height};
}

// Both resolutions stay empty when the connector lists no readable mode.
struct Display {
    std::string gpu;  // PCI address of the card driving it
    std::optional<Resolution> preferred;
    std::optional<Resolution> largest;
};

// Connected connectors ("card0-HDMI-A-1") with the modes the display offers; the kernel lists
// the preferred mode first.
std::vector<Display> ConnectedDisplays(const FileReader& files) {
    std::vector<Display> displays;
    for (const std::string& entry : files.List("/sys/class/drm")) {
        // Entries without a dash, such as "card0", are the cards themselves and not connectors.
        std::size_t dash = entry.find('-');
        if (!entry.starts_with("card") || dash == std::string::npos) {
            continue;
        }
        std::string folder = "/sys/class/drm/" + entry;
        if (files.ReadLine(folder + "/status") != "connected") {
            continue;
        }
        // The part before the dash names the card, whose uevent holds its PCI address. That is
        // spelled like the folder names under /sys/bus/pci/devices, so GatherAdapter can compare
        // the two as text.
        std::string uevent =
            files.Read("/sys/class/drm/" + entry.substr(0, dash) + "/device/uevent").value_or("");
        Display display{FindAssignment(uevent, "PCI_SLOT_NAME"), {}, {}};
        const std::string modes = files.Read(folder + "/modes").value_or("");
        for (std::string_view line : SplitLines(modes)) {
            if (std::optional<Resolution> mode = ParseMode(line)) {
                // Only the first readable mode is taken, which relies on the kernel's order.
                if (!display.preferred) {
                    display.preferred = mode;
                }
                if (!display.largest || *display.largest < *mode) {
                    display.largest = mode;
                }
            }
        }
        displays.push_back(display);
    }
    return displays;
}

// "Advanced Micro Devices, Inc. [AMD/ATI]" gives "AMD/ATI"; "NVIDIA Corporation" gives
// "NVIDIA"; "GP104 [GeForce GTX 1080]" gives "GeForce GTX 1080".
std::string BracketedOr(std::string_view name, bool first_word) {
    // Searches from the end, so with several bracketed parts the last one is used. Without
    // brackets a one-word name comes back whole even when first_word is set, as find then gives
    // npos.
    std::size_t open = name.rfind('[');
    std::size_t close = name.rfind(']');
    if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
        return std::string(name.substr(open + 1, close - open - 1));
    }
    return std::string(first_word ? name.substr(0, name.find(' ')) : name);
}

// A value over 16 bits is refused and not cut down, since the cut value would name another device.
std::optional<std::uint16_t> HexId(const FileReader& files, const std::string& path) {
    std::optional<std::uint64_t> id = ParseNumber(files.ReadLine(path), 16);
    if (!id || *id > 0xffff) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(*id);
}

// False when the adapter's own ids cannot be read: then nothing is known of it.
bool GatherAdapter(const SourceContext& context, const std::string& address, int index,
                   const std::vector<Display>& displays, Facts& facts) {
    const FileReader& files = context.files;
    std::string folder = "/sys/bus/pci/devices/" + address;
    std::optional<std::uint16_t> vendor_id = HexId(files, folder + "/vendor");
    std::optional<std::uint16_t> device_id = HexId(files, folder + "/device");
    if (!vendor_id || !device_id) {
        return false;
    }
    std::uint16_t vendor = *vendor_id;
    std::uint16_t device = *device_id;
    // Unlike the two ids above, these may be missing: 0 stands in, and the adapter is still
    // reported.
    std::uint16_t sub_vendor = HexId(files, folder + "/subsystem_vendor").value_or(0);
    std::uint16_t sub_device = HexId(files, folder + "/subsystem_device").value_or(0);
    std::string vendor_name = context.pci_ids.VendorName(vendor);
    std::string device_name = context.pci_ids.DeviceName(vendor, device);
    std::string ids = Hex4(vendor) + ":" + Hex4(device);

    // The maker is put before the name only when the database knows both. A known device of an
    // unknown vendor gets its own name alone, and an unknown device gets no name fact.
    if (!device_name.empty()) {
        std::string maker =
            vendor_name.empty() ? std::string() : BracketedOr(vendor_name, true) + " ";
        facts.push_back({Key("video.name"), index, maker + BracketedOr(device_name, false), {}});
    }
    // The detail reads "vendor:device subvendor:subdevice name", with the database's full device
    // name and not the bracketed part. When the name is unknown the ids stand alone, and the
    // fact's value falls back to them too.
    std::string chipset_detail = ids + " " + Hex4(sub_vendor) + ":" + Hex4(sub_device);
    if (!device_name.empty()) {
        chipset_detail += " " + device_name;
    }
    facts.push_back(
        {Key("video.chipset"), index, device_name.empty() ? ids : device_name, chipset_detail});
    facts.push_back({Key("video.pnpvendorid"), index, Hex4(vendor), {}});
    facts.push_back({Key("video.pnpdeviceid"), index, Hex4(device), {}});
    facts.push_back({Key("video.pnpsubvendorid"), index, Hex4(sub_vendor), {}});
    facts.push_back({Key("video.pnpsubdeviceid"), index, Hex4(sub_device), {}});
    std::string revision = files.ReadLine(folder + "/revision");
    // Spelled as a Windows hardware id, in which the subsystem's device id comes before its vendor
    // id.
    std::string pnp_id = "PCI\\VEN_" + Hex4(vendor) + "&DEV_" + Hex4(device) + "&SUBSYS_" +
                         Hex4(sub_device) + Hex4(sub_vendor);
    if (std::optional<std::uint64_t> rev = ParseNumber(revision, 16)) {
        // The revision is one byte, so the first two of the four digits are dropped: 0xa1 gives
        // "00a1", then "a1".
        pnp_id += "&REV_" + Hex4(*rev).substr(2);
    }
    // Done once the id is complete, so the hex digits match the capitals of the Windows form.
    for (char& c : pnp_id) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    facts.push_back({Key("video.pnpid"), index, pnp_id, {}});
    facts.push_back({Key("video.nvidia"), index, Bool(vendor == kNvidia), {}});
    facts.push_back({Key("video.ati"), index, Bool(vendor == kAmd), {}});
    facts.push_back({Key("video.intel"), index, Bool(vendor == kIntel), {}});
    std::string driver = files.LinkName(folder + "/driver");
    facts.push_back({Key("video.driver"), index, driver, {}});
    // Out-of-tree drivers (nvidia) carry a module version; in-tree ones go with the kernel.
    if (!driver.empty()) {
        // The module is looked up under the driver's name, so this has to follow the reading of
        // the link.
        std::string version = LeadingVersion(files.ReadLine("/sys/module/" + driver + "/version"));
        facts.push_back({Key("video.version"), index, version, {}});
        if (vendor == kNvidia) {
            facts.push_back({Key("video.nvdriver"), index, version, {}});
        }
    }

    // amdgpu tells its memory in bytes; other drivers keep it to themselves.
    if (auto vram = ParseNumber(files.ReadLine(folder + "/mem_info_vram_total"))) {
        // Rounded down to whole MiB: 8589934592 bytes give 8192. The same figure serves both keys.
        facts.push_back({Key("video.memory"), index, std::to_string(*vram / kMiB), {}});
        facts.push_back({Key("video.dedicatedmemory"), index, std::to_string(*vram / kMiB), {}});
    }
    if (auto gtt = ParseNumber(files.ReadLine(folder + "/mem_info_gtt_total"))) {
        facts.push_back({Key("video.systemmemory"), index, std::to_string(*gtt / kMiB), {}});
    }
    // The file's presence alone marks a PCI Express device. A width of 16 gives "PCI Express x16";
    // a missing or zero width still names the bus, without lanes.
    if (files.Exists(folder + "/current_link_speed")) {
        facts.push_back({Key("port.pcie"), index, "true", {}});
        auto width = ParseNumber(files.ReadLine(folder + "/current_link_width"));
        facts.push_back(
            {Key("port.graphics"),
             index,
             width && *width > 0 ? "PCI Express x" + std::to_string(*width) : "PCI Express",
             {}});
    }
    // The best mode over the displays attached to this card; with none attached the fact is left
    // out.
    std::optional<Resolution> largest;
    for (const Display& display : displays) {
        if (display.gpu == address && display.largest &&
            (!largest || *largest < *display.largest)) {
            largest = display.largest;
        }
    }
    if (largest) {
        facts.push_back({Key("video.maxresolution"), index, largest->Text(), {}});
    }
    return true;
}

}  // namespace

void GatherGpu(const SourceContext& context, Facts& facts) {
    const FileReader& files = context.files;
    constexpr std::string_view kDevices = "/sys/bus/pci/devices";
    std::vector<FolderEntry> devices = files.Entries(kDevices);
    // Without PCI devices nothing is pushed, neither the board facts nor the resolutions.
    if (devices.empty()) {
        return;
    }
    // Read once before the loop, since each adapter searches the whole list.
    std::vector<Display> displays = ConnectedDisplays(files);
    bool any_pcie = false;
    int index = 0;
    for (const FolderEntry& device : devices) {
        // Looks at devices of every class, so it must come before the display test. Once one is
        // found, the rest are no longer asked.
        any_pcie = any_pcie || files.FixedExists(kDevices, device, "current_link_speed");
        // Class 0x03: display controllers (VGA, XGA, 3D and others).
        std::optional<std::uint64_t> pci_class =
            ParseNumber(files.FixedLine(kDevices, device, "class"), 16);
        // The class is 24 bits with the base class on top: 0x030000 and 0x030200 both shift to
        // 0x03, while 0x040300 gives 0x04 and is passed over. The class test comes first so that
        // GatherAdapter, which pushes facts, runs only for display controllers.
        if (pci_class && (*pci_class >> 16) == 0x03 &&
            GatherAdapter(context, device.name, index, displays, facts)) {
            ++index;
        }
    }
    facts.push_back({Key("motherboard.pci"), 0, "true", {}});
    facts.push_back({Key("motherboard.pcie"), 0, Bool(any_pcie), {}});
    int display_index = 0;
    for (const Display& display : displays) {
        // The index moves only for displays with a mode, so the numbering has no gaps.
        if (display.preferred) {
            facts.push_back(
                {Key("graphics.resolution"), display_index++, display.preferred->Text(), {}});
        }
    }
}

}  // namespace kvo::detection
