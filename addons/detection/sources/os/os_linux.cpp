#include "sources/os/os.h"

#include <sys/utsname.h>

#include "reading/text_tools.h"
#include "sources/source_context_linux.h"

namespace kvo::detection {

namespace {

std::string MachineName(const FileReader& files) {
    if (files.IsLive()) {
        struct utsname name {};
        if (uname(&name) == 0) {
            return name.machine;
        }
    }
    return files.ReadLine("/proc/sys/kernel/arch");
}

bool Is64Bit(std::string_view machine) {
    return machine.find("64") != std::string_view::npos || machine == "s390x" || machine == "alpha";
}

}  // namespace

void GatherOs(const SourceContext& context, Facts& facts) {
    const FileReader& files = context.files;
    std::optional<std::string> release = files.Read("/etc/os-release");
    if (!release) {
        release = files.Read("/usr/lib/os-release");
    }
    if (release) {
        std::string name = FindAssignment(*release, "PRETTY_NAME");
        if (name.empty()) {
            name = FindAssignment(*release, "NAME");
        }
        facts.push_back({Key("os.name"), 0, name, {}});
        std::string version_id = FindAssignment(*release, "VERSION_ID");
        // Only a dotted number is a version; rolling releases carry none.
        if (LeadingVersion(version_id) == version_id) {
            facts.push_back({Key("os.version"), 0, version_id, {}});
        }
    }
    if (std::string machine = MachineName(files); !machine.empty()) {
        facts.push_back({Key("os.64bit"), 0, Bool(Is64Bit(machine)), {}});
    }
}

}  // namespace kvo::detection
