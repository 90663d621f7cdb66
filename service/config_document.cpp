#include "config_document.h"

#include <utility>
#include <vector>

#include "wire_text.h"

namespace kvo::service {

namespace {

// A plug-in the service cannot read still needs a version item, or the control would miss the
// setting and load neither plug-in; "0" asks for no particular version.
std::string VersionOrAny(const std::string& version) {
    return version.empty() ? "0" : version;
}

}  // namespace

std::string ConfigDocument::Write(std::string_view host, const SetupPrograms& setups) {
    const std::string base(host);
    const std::vector<std::pair<const char*, std::string>> items = {
        {"setup_url", base + "/setup"},
        {"configuration_setup", std::string(SetupPrograms::kConfigurationSetup)},
        {"analysis_lib", std::string(SetupPrograms::kAnalysisLib)},
        {"analysis_lib_version", VersionOrAny(setups.Version(SetupPrograms::kAnalysisLib))},
        {"analysis_lib_setup", std::string(SetupPrograms::kAnalysisSetup)},
        {"detection_lib", std::string(SetupPrograms::kDetectionLib)},
        {"detection_lib_version", VersionOrAny(setups.Version(SetupPrograms::kDetectionLib))},
        {"detection_lib_setup", std::string(SetupPrograms::kDetectionSetup)},
        {"ws_host", base},
    };
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?><config>";
    for (const auto& [id, value] : items) {
        out += "<item id=\"";
        out += id;
        out += "\">" + EscapeDocumentText(value) + "</item>";
    }
    return out + "</config>";
}

}  // namespace kvo::service
