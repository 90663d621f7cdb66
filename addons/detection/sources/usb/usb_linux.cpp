#include "sources/usb/usb.h"

#include "reading/text_tools.h"
#include "sources/source_context_linux.h"

namespace kvo::detection {

void GatherUsb(const SourceContext& context, Facts& facts) {
    std::string highest;
    for (const std::string& device : context.files.List("/sys/bus/usb/devices")) {
        if (!device.starts_with("usb")) {
            continue;
        }
        // " 3.10" and "2.00": the kernel pads the BCD version; "3.1" and "2.0" are its numbers.
        std::string version =
            LeadingVersion(context.files.ReadLine("/sys/bus/usb/devices/" + device + "/version"));
        while (version.size() > 2 && version.back() == '0' && version[version.size() - 2] != '.') {
            version.pop_back();
        }
        if (!version.empty() && (highest.empty() || VersionLess(highest, version))) {
            highest = version;
        }
    }
    facts.push_back({Key("usb.version"), 0, highest, {}});
}

}  // namespace kvo::detection
