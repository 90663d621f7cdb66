#include "sources/sound/sound.h"

#include <windows.h>

#include <mmsystem.h>

#include "reading/text_tools.h"
#include "records/value_key.h"
#include "sources/source_context_windows.h"

namespace kvo::detection {

void GatherSound(const SourceContext& /*context*/, Facts& facts) {
    UINT devices = waveOutGetNumDevs();
    int index = 0;
    for (UINT at = 0; at < devices && at < 64; ++at) {
        WAVEOUTCAPSA caps{};
        if (waveOutGetDevCapsA(at, &caps, sizeof(caps)) != MMSYSERR_NOERROR) {
            continue;
        }
        std::string name = CollapseBlanks(caps.szPname);
        facts.push_back({Key("sound.name"), index, name, {}});
        facts.push_back({Key("sound.version"),
                         index,
                         std::to_string(HIBYTE(caps.vDriverVersion)) + "." +
                             std::to_string(LOBYTE(caps.vDriverVersion)),
                         {}});
        facts.push_back({Key("sound.creative"), index, Bool(ContainsNoCase(name, "creative")), {}});
        ++index;
    }
}

}  // namespace kvo::detection
