#include "reading/pci_ids.h"

#include "reading/text_tools.h"

namespace kvo::detection {

namespace {

constexpr const char* kDatabasePaths[] = {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"};
constexpr std::size_t kDatabaseLimit = std::size_t{16} << 20;

// The name after "ID  " of a line that starts with `id` (tabs included).
std::string_view NameAfter(std::string_view line, std::string_view id) {
    if (!line.starts_with(id) || line.size() <= id.size() || line[id.size()] != ' ') {
        return {};
    }
    return Trim(line.substr(id.size()));
}

// Appending piece by piece keeps GCC 12's false -Wrestrict alarm on "literal" + string away.
std::string Needle(std::string_view lead, std::uint16_t id) {
    std::string needle(lead);
    needle += Hex4(id);
    needle += "  ";
    return needle;
}

std::size_t LineEnd(std::string_view text, std::size_t start) {
    std::size_t end = text.find('\n', start);
    return end == std::string_view::npos ? text.size() : end;
}

}  // namespace

std::string_view PciIds::VendorBlock(std::uint16_t vendor) {
    if (!database_) {
        database_ = std::string();
        for (const char* path : kDatabasePaths) {
            if (std::optional<std::string> text = files_.Read(path, kDatabaseLimit)) {
                database_ = std::move(text);
                break;
            }
        }
    }
    std::string_view text(*database_);
    std::string needle = Needle("\n", vendor);
    std::size_t start = text.find(needle);
    if (start == std::string_view::npos) {
        return {};
    }
    ++start;
    // The block ends at the next line that does not start with a tab or a comment.
    std::size_t end = LineEnd(text, start);
    while (end < text.size()) {
        std::size_t next = end + 1;
        if (next < text.size() && text[next] != '\t' && text[next] != '#' && text[next] != '\n') {
            break;
        }
        end = LineEnd(text, next);
    }
    return text.substr(start, end - start);
}

std::string_view PciIds::DeviceBlock(std::uint16_t vendor, std::uint16_t device) {
    std::string_view block = VendorBlock(vendor);
    std::string needle = Needle("\n\t", device);
    std::size_t start = block.find(needle);
    if (start == std::string_view::npos) {
        return {};
    }
    ++start;
    std::size_t end = LineEnd(block, start);
    while (end + 2 < block.size() && block[end + 1] == '\t' && block[end + 2] == '\t') {
        end = LineEnd(block, end + 1);
    }
    return block.substr(start, end - start);
}

std::string PciIds::VendorName(std::uint16_t vendor) {
    std::string_view block = VendorBlock(vendor);
    return std::string(NameAfter(block.substr(0, LineEnd(block, 0)), Hex4(vendor)));
}

std::string PciIds::DeviceName(std::uint16_t vendor, std::uint16_t device) {
    std::string_view block = DeviceBlock(vendor, device);
    std::string id = "\t";
    id += Hex4(device);
    return std::string(NameAfter(block.substr(0, LineEnd(block, 0)), id));
}

std::string PciIds::SubsystemName(std::uint16_t vendor, std::uint16_t device,
                                  std::uint16_t subsystem_vendor, std::uint16_t subsystem_device) {
    std::string id = "\t\t";
    id += Hex4(subsystem_vendor);
    id += ' ';
    id += Hex4(subsystem_device);
    for (std::string_view line : SplitLines(DeviceBlock(vendor, device))) {
        if (std::string_view name = NameAfter(line, id); !name.empty()) {
            return std::string(name);
        }
    }
    return {};
}

}  // namespace kvo::detection
