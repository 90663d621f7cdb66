#include "sources/software/software.h"

#include <algorithm>
#include <array>

#include "reading/registry_reader.h"
#include "reading/text_tools.h"
#include "records/value_key.h"
#include "sources/source_context_windows.h"

namespace kvo::detection {

namespace {

struct Place {
    const char* key;  // under HKEY_LOCAL_MACHINE
    const char* name;
};

// Where each program's installer records its version, the first answer winning.
struct Program {
    ValueKey value;
    std::array<Place, 3> places;
};

constexpr std::array<Program, 5> kPrograms = {{
    {Key("software.ieversion"),
     {{{"SOFTWARE\\Microsoft\\Internet Explorer", "svcVersion"},
       {"SOFTWARE\\Microsoft\\Internet Explorer", "Version"},
       {nullptr, nullptr}}}},
    {Key("software.ffversion"),
     {{{"SOFTWARE\\Mozilla\\Mozilla Firefox", "CurrentVersion"},
       {"SOFTWARE\\Mozilla\\Mozilla Firefox ESR", "CurrentVersion"},
       {nullptr, nullptr}}}},
    {Key("software.dotnetversion"),
     {{{"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full", "Version"},
       {"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v3.5", "Version"},
       {"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v2.0.50727", "Version"}}}},
    {Key("software.mediaplayerversion"),
     {{{"SOFTWARE\\Microsoft\\MediaPlayer\\PlayerUpgrade", "PlayerVersion"},
       {nullptr, nullptr},
       {nullptr, nullptr}}}},
    {Key("directx.version"),
     {{{"SOFTWARE\\Microsoft\\DirectX", "Version"}, {nullptr, nullptr}, {nullptr, nullptr}}}},
}};

// "12,0,7601,17514" and "115.0.2 (x86 en-US)" alike give their dotted number.
std::string VersionOf(std::string text) {
    std::replace(text.begin(), text.end(), ',', '.');
    return LeadingVersion(Trim(text));
}

}  // namespace

void GatherSoftware(const SourceContext& /*context*/, Facts& facts) {
    for (const Program& program : kPrograms) {
        for (const Place& place : program.places) {
            if (place.key == nullptr) {
                break;
            }
            std::string version =
                VersionOf(RegistryReader::Text(place.key, place.name).value_or(""));
            if (!version.empty()) {
                facts.push_back({program.value, 0, version, {}});
                break;
            }
        }
    }
}

}  // namespace kvo::detection
