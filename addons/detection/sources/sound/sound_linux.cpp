#include "sources/sound/sound.h"

#include <array>

#include "reading/text_tools.h"
#include "sources/source_context_linux.h"

namespace kvo::detection {

namespace {

constexpr std::uint16_t kCreative = 0x1102;

struct CodecDriver {
    std::string_view codec_vendor;  // as "Codec: VENDOR model" names it
    ValueKey key;
};

constexpr std::array<CodecDriver, 4> kCodecDrivers = {{
    {"Realtek", Key("sound.realtek_driver")},
    {"IDT", Key("sound.idt_driver")},
    {"SigmaTel", Key("sound.sigmatel_driver")},
    {"Analog Devices", Key("sound.adi_driver")},
}};

struct Card {
    std::string number;
    std::string driver;
    std::string name;
};

// " 0 [PCH            ]: HDA-Intel - HDA Intel PCH" (a second, indented line follows).
std::vector<Card> Cards(std::string_view cards) {
    std::vector<Card> found;
    for (std::string_view line : SplitLines(cards)) {
        std::string_view trimmed = Trim(line);
        std::size_t bracket = trimmed.find(" [");
        std::size_t colon = trimmed.find("]: ");
        if (trimmed.empty() || trimmed.front() < '0' || trimmed.front() > '9' ||
            bracket == std::string_view::npos || colon == std::string_view::npos) {
            continue;
        }
        std::string_view rest = trimmed.substr(colon + 3);
        std::size_t dash = rest.find(" - ");
        found.push_back(
            {std::string(trimmed.substr(0, bracket)), std::string(Trim(rest.substr(0, dash))),
             std::string(dash == std::string_view::npos ? rest : Trim(rest.substr(dash + 3)))});
    }
    return found;
}

bool IsCreative(const FileReader& files, const Card& card) {
    std::uint64_t vendor =
        ParseNumber(files.ReadLine("/sys/class/sound/card" + card.number + "/device/vendor"), 16)
            .value_or(0);
    return vendor == kCreative || ContainsNoCase(card.name, "creative") ||
           ContainsNoCase(card.driver, "creative");
}

// "Codec: Realtek ALC1220" of every codec#N file of the card.
std::vector<std::string> CodecNames(const FileReader& files, const Card& card) {
    std::vector<std::string> names;
    std::string folder = "/proc/asound/card" + card.number;
    for (const std::string& entry : files.List(folder)) {
        if (entry.starts_with("codec#")) {
            std::string path = folder;
            path += '/';
            path += entry;
            names.push_back(FindColonField(files.Read(path, 4096).value_or(""), "Codec"));
        }
    }
    return names;
}

}  // namespace

void GatherSound(const SourceContext& context, Facts& facts) {
    const FileReader& files = context.files;
    std::vector<Card> cards = Cards(files.Read("/proc/asound/cards").value_or(""));
    if (cards.empty()) {
        return;
    }
    // "Advanced Linux Sound Architecture Driver Version k6.1.0-13-amd64."
    std::string version = FirstDottedVersion(files.ReadLine("/proc/asound/version"));
    int index = 0;
    for (const Card& card : cards) {
        facts.push_back({Key("sound.name"), index, card.name, {}});
        facts.push_back({Key("sound.version"), index, version, {}});
        facts.push_back({Key("sound.creative"), index, Bool(IsCreative(files, card)), {}});
        std::vector<std::string> codecs = CodecNames(files, card);
        for (const CodecDriver& driver : kCodecDrivers) {
            for (const std::string& codec : codecs) {
                if (codec.starts_with(driver.codec_vendor)) {
                    facts.push_back({driver.key, index, version, {}});
                    break;
                }
            }
        }
        ++index;
    }
}

}  // namespace kvo::detection
