#include "control/requests.h"

#include <exception>

#include "analysis/analysis_info.h"
#include "foundation/log.h"
#include "net/requirements_ws.h"
#include "net/session_ws.h"
#include "net/system_info_ws.h"
#include "net/test_ws.h"
#include "plugins/analysis_library.h"
#include "plugins/detection_library.h"
#include "session/system.h"
#include "session/web_service_post.h"
#include "sysinfo/system_info.h"
#include "sysinfo/value_id.h"
#include "xml_parser.h"

namespace kvo {

namespace {

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// The prologue of every request: starts the session when it is not up yet. False, with
// `still_down` logged, when it is still down afterwards.
bool SessionReady(const std::string& config_id, const char* still_down) {
    // One attempt is made per request, so a session that failed to start is tried again by the
    // next one. config_id serves only that attempt; once the session is up, a different value
    // changes nothing here.
    kvo::System& session = kvo::System::Instance();
    if (!session.IsInitialized()) {
        session.Initialize(config_id);
    }
    if (!session.IsInitialized()) {
        KVO_LOG(logging::kErr) << still_down;
        return false;
    }
    return true;
}

// The catch ladder of every request: nothing `work` raises reaches the COM boundary; it is
// logged with its reason and answered with the empty text.
template <typename Work>
std::optional<std::string> AnswerOrEmpty(Work work) {
    try {
        return work();
    } catch (const std::exception& e) {
        KVO_LOG(logging::kErr) << "Caught exception: " << e.what();
    } catch (...) {
        // Nothing but standard exceptions is expected here.
        KVO_LOG(logging::kErr) << "Caught exception.";
    }
    return std::string();
}

// The filter counts only when the snapshot is empty: one that Value filled with the empty filter
// is reused by Test, whose own filter then no longer steers detection.
void FillSnapshotIfEmpty(const std::string& filter) {
    SystemInfo& snapshot = SystemInfo::Instance();
    if (snapshot.IsEmpty()) {
        snapshot.Read(DetectionLibrary::Instance().GetSystem(filter));
    }
}

// Posts one report; a failed post is logged and the request goes on.
template <typename Operation>
void Report(const std::string& body) {
    Operation operation;
    PostToWebService(operation, body);
}

// Gives the empty text when either element is not found, and Test still posts that empty id for
// the requirements.
std::string TestId(const std::string& request) {
    XMLParser parser(request);
    if (parser.FindElement("tests") && parser.FindElement("test")) {
        return parser.GetAttribute("id");
    }
    return {};
}

std::string Requirements(const std::string& test_id) {
    // The result is copied into a string because operation ends with this function. After a failed
    // post the empty text goes back, so the analysis is given the XML declaration alone.
    RequirementsWS operation;
    return PostToWebService(operation, test_id) ? std::string(operation.GetResult())
                                                : std::string();
}

}  // namespace

std::optional<std::string> Requests::System(const std::string& config_id,
                                            const std::string& filter) {
    auto scope = logging::Scope::Open("CDetection::get_System");
    return AnswerOrEmpty([&]() -> std::optional<std::string> {
        if (!SessionReady(config_id, "Failed to initialize system.")) {
            return std::nullopt;
        }
        SystemInfo& snapshot = SystemInfo::Instance();
        snapshot.Read(DetectionLibrary::Instance().GetSystem(filter));
        std::string answer;
        if (filter.find("json_ob") != std::string::npos) {
            answer = snapshot.WriteJSON();
        } else if (filter.find("xml_tam") != std::string::npos) {
            answer = snapshot.WriteDetectedSystemInfo();
            logging::Dump("TAM", answer);
        } else {
            answer = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + snapshot.WriteXML();
        }
        logging::Dump("Outgoing Buffer", answer);
        return answer;
    });
}

std::optional<std::string> Requests::Value(const std::string& config_id, const std::string& path) {
    auto scope = logging::Scope::Open("CDetection::get_Value");
    return AnswerOrEmpty([&]() -> std::optional<std::string> {
        if (!SessionReady(config_id, "Failed to initialize system.")) {
            return std::nullopt;
        }
        FillSnapshotIfEmpty("");
        return SystemInfo::Instance().GetValue(ValueID(path));
    });
}

std::optional<std::string> Requests::Test(const std::string& config_id, const std::string& filter) {
    auto scope = logging::Scope::Open("CDetection::get_Test");
    return AnswerOrEmpty([&]() -> std::optional<std::string> {
        if (!SessionReady(config_id, "Failed to initialize the system.")) {
            return std::nullopt;
        }
        const std::string session = kvo::System::Instance().WriteSessionXML();
        logging::Dump("xmlSession", session);
        Report<SessionWS>(session);

        AnalysisLibrary& analysis = AnalysisLibrary::Instance();
        analysis.SetRequirements(kDeclaration + Requirements(TestId(filter)));
        FillSnapshotIfEmpty(filter);
        SystemInfo& snapshot = SystemInfo::Instance();
        analysis.SetSystem(kDeclaration + snapshot.WriteXML());

        const std::string system = snapshot.WriteSessionXML();
        logging::Dump("xmlSystem", system);
        Report<SystemInfoWS>(system);

        AnalysisInfo& results = AnalysisInfo::Instance();
        results.ReadXML(analysis.GetTest(filter));
        results.AddRequestedItems(filter);
        const std::string outcome = results.WriteSessionXML();
        logging::Dump(":::::::::::::::::::::xmlTest", outcome);
        Report<TestWS>(outcome);

        std::string answer = results.WriteJSON();
        logging::Dump("Test JSON", answer);
        return answer;
    });
}

}  // namespace kvo
