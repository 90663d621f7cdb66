/*
 * Judges a requirements document against this machine by driving the detection and analysis
 * plug-ins inside this process. The same settings configure both; what the first detects is passed
 * through SystemInfo to become the system description the second is given, along with the
 * requirements. The answer for the requested test goes through AnalysisInfo and comes back as
 * JSON. A step that fails throws, so the later ones do not run.
 */
#include "offline_judgement.h"

#include <stdexcept>

#include "analysis/analysis_info.h"
#include "kvo/plugin.h"
#include "loaded_module.h"
#include "sysinfo/system_info.h"
#include "text_escape.h"
#include "xml_parser.h"

namespace kvo::tool {

namespace {

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// Zero is the plug-ins' success code; any other ends the judgement with the code in parentheses
// after the message.
void Check(int code, const std::string& what) {
    if (code != 0) {
        throw std::runtime_error(what + " (" + std::to_string(code) + ")");
    }
}

std::string Declared(const std::string& document) {
    return document.starts_with("<?xml") ? document : kDeclaration + document;
}

std::string TestIdOf(const std::string& requirements) {
    XMLParser parser(requirements);
    if (!parser.FindElement("requirements") || !parser.FindElement("test")) {
        throw std::runtime_error("no requirements document: it holds no <requirements><test>");
    }
    return parser.GetAttribute("id");
}

std::string DetectedSystem(const std::string& config) {
    HMODULE detection = LoadModule(InstalledPlugin("libkvo_detection.so"));
    Check(Export<KvoSetConfigFunction>(detection, "SetConfig")(config.c_str()),
          "the detection plug-in refused its configuration");
    const char* text = nullptr;
    Check(Export<KvoGetSystemFunction>(detection, "GetSystem")("", &text),
          "the detection plug-in failed to detect");
    SystemInfo& snapshot = SystemInfo::Instance();
    // A null text counts as no records.
    snapshot.AppendRecords(text == nullptr ? "" : text);
    return kDeclaration + snapshot.WriteXML();
}

}  // namespace

std::string JudgeOffline(const std::string& requirements,
                         const std::vector<std::pair<std::string, std::string>>& settings) {
    const std::string document = Declared(requirements);
    std::string request = kDeclaration + std::string("<tests><test id=\"");
    // The test id comes from the requirements document itself, so a document for 3d-game leads to
    // a request for 3d-game. Escaping keeps a quote in the id from ending the attribute early.
    AppendXmlAttribute(request, TestIdOf(document), '"');
    request += "\"></test></tests>";

    const std::string config = PluginConfigDocument(settings);
    // Detection runs before the analysis library is loaded, so a failure there is the one
    // reported.
    const std::string system = DetectedSystem(config);
    HMODULE analysis = LoadModule(InstalledPlugin("libkvo_analysis.so"));
    Check(Export<KvoSetConfigFunction>(analysis, "SetConfig")(config.c_str()),
          "the analysis plug-in refused its configuration");
    // The system and the requirements must both be in place before GetTest, whose request carries
    // nothing but the test id.
    Check(Export<KvoSetSystemFunction>(analysis, "SetSystem")(system.c_str()),
          "the analysis plug-in refused the description of this machine");
    Check(Export<KvoSetRequirementsFunction>(analysis, "SetRequirements")(document.c_str()),
          "the analysis plug-in cannot evaluate these requirements");
    const char* results = nullptr;
    Check(Export<KvoGetTestFunction>(analysis, "GetTest")(request.c_str(), &results),
          "the analysis plug-in failed to judge the test");
    AnalysisInfo& outcome = AnalysisInfo::Instance();
    outcome.ReadXML(results == nullptr ? "" : results);
    outcome.AddRequestedItems(request);
    // The plug-ins stay loaded until the process ends, as in the control.
    return outcome.WriteJSON();
}

}  // namespace kvo::tool
