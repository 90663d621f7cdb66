#include "sources/dmi/dmi.h"

#include <algorithm>
#include <array>

#include "reading/text_tools.h"
#include "sources/source_context_linux.h"

namespace kvo::detection {

namespace {

// Texts firmware writers leave in fields they did not fill.
constexpr std::array<std::string_view, 9> kPlaceholders = {"to be filled by o.e.m.",
                                                           "default string",
                                                           "not specified",
                                                           "not applicable",
                                                           "none",
                                                           "n/a",
                                                           "o.e.m.",
                                                           "oem",
                                                           "system manufacturer"};

// SMBIOS chassis types of portable machines: portable, laptop, notebook, hand held, sub
// notebook, tablet, convertible, detachable.
constexpr std::array<std::uint64_t, 8> kPortableChassis = {8, 9, 10, 11, 14, 30, 31, 32};

constexpr std::string_view kDmiFolder = "/sys/class/dmi/id";

// The kernel makes the firmware's tables at boot or never, so a live machine is asked once
// whether it has them (a virtual machine often has none, and then nothing is opened).
bool HasDmi(const FileReader& files) {
    if (!files.IsLive()) {
        return files.Exists(kDmiFolder);
    }
    static const bool present = files.Exists(kDmiFolder);
    return present;
}

std::string DmiText(const FileReader& files, bool present, std::string_view name) {
    if (!present) {
        return {};
    }
    std::string text =
        CollapseBlanks(files.ReadLine(std::string(kDmiFolder) + "/" + std::string(name)));
    std::string lower = Lower(text);
    bool placeholder =
        std::find(kPlaceholders.begin(), kPlaceholders.end(), lower) != kPlaceholders.end();
    return placeholder ? std::string() : text;
}

}  // namespace

void GatherDmi(const SourceContext& context, Facts& facts) {
    const FileReader& files = context.files;
    bool present = HasDmi(files);
    std::string bios_version = DmiText(files, present, "bios_version");
    facts.push_back({Key("bios.manufacturer"), 0, DmiText(files, present, "bios_vendor"), {}});
    facts.push_back({Key("bios.name"), 0, bios_version, {}});
    facts.push_back({Key("bios.version"), 0, FirstDottedVersion(bios_version), {}});
    facts.push_back(
        {Key("motherboard.manufacturer"), 0, DmiText(files, present, "board_vendor"), {}});
    facts.push_back({Key("motherboard.model"), 0, DmiText(files, present, "board_name"), {}});
    facts.push_back({Key("motherboard.version"), 0, DmiText(files, present, "board_version"), {}});
    // Type 1 ("other") and 2 ("unknown") say nothing either way.
    std::optional<std::uint64_t> chassis =
        present ? ParseNumber(files.ReadLine(std::string(kDmiFolder) + "/chassis_type"))
                : std::nullopt;
    if (chassis && *chassis > 2) {
        bool portable = std::find(kPortableChassis.begin(), kPortableChassis.end(), *chassis) !=
                        kPortableChassis.end();
        facts.push_back({Key("chassis.laptop"), 0, Bool(portable), {}});
    }
}

}  // namespace kvo::detection
