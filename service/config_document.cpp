/*
 * Fills one ordered table of id and value pairs and prints it in a single loop. The public Write
 * works out the setup address from the host and the folder in setups.Names() and looks up a
 * version for both libraries; the private Write turns these into items. Escaping happens there, so
 * the callers pass raw text.
 */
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
    const SetupNames& names = setups.Names();
    std::string setup_url(host);
    // An empty folder gives HOST/setup; a folder named windows gives HOST/windows/setup. No scheme
    // is added.
    if (!names.folder.empty()) {
        setup_url.append("/").append(names.folder);
    }
    // Most fields of Plugins are views into the names, which is enough because the private Write
    // copies them into its items before it returns.
    return Write(host, setup_url + "/setup",
                 {names.configuration_setup, names.analysis_lib, setups.Version(names.analysis_lib),
                  names.analysis_setup, names.detection_lib, setups.Version(names.detection_lib),
                  names.detection_setup});
}

std::string ConfigDocument::Write(std::string_view ws_host, const std::string& setup_url,
                                  const Plugins& plugins) {
    const std::vector<std::pair<const char*, std::string>> items = {
        {"setup_url", setup_url},
        {"configuration_setup", std::string(plugins.configuration_setup)},
        {"analysis_lib", std::string(plugins.analysis_lib)},
        {"analysis_lib_version", VersionOrAny(plugins.analysis_version)},
        {"analysis_lib_setup", std::string(plugins.analysis_setup)},
        {"detection_lib", std::string(plugins.detection_lib)},
        {"detection_lib_version", VersionOrAny(plugins.detection_version)},
        {"detection_lib_setup", std::string(plugins.detection_setup)},
        {"ws_host", std::string(ws_host)},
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
