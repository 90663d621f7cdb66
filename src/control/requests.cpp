#include "control/requests.h"

#include <exception>

#include "analysis/analysis_info.h"
#include "foundation/log.h"
#include "foundation/xml_parser.h"
#include "net/requirements_ws.h"
#include "net/session_ws.h"
#include "net/system_info_ws.h"
#include "net/test_ws.h"
#include "net/web_service.h"
#include "plugins/analysis_library.h"
#include "plugins/detection_library.h"
#include "session/service_hosts.h"
#include "session/session_limits.h"
#include "session/system.h"
#include "sysinfo/system_info.h"
#include "sysinfo/value_id.h"

namespace kvo {

namespace {

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// Starts the session when it is not up yet; false when it is still down afterwards.
bool SessionReady(const std::string& config_id) {
    kvo::System& session = kvo::System::Instance();
    if (!session.IsInitialized()) {
        session.Initialize(config_id);
    }
    return session.IsInitialized();
}

void FillSnapshotIfEmpty(const std::string& filter) {
    SystemInfo& snapshot = SystemInfo::Instance();
    if (snapshot.IsEmpty()) {
        snapshot.Read(DetectionLibrary::Instance().GetSystem(filter));
    }
}

// Posts one body to the web service; a failed post is logged and the request goes on. Returns
// whether the post was made.
template <typename Operation>
bool Report(Operation& operation, const std::string& body) {
    try {
        operation.SetHost(WebServiceHost());
        operation.SetPath(WebService::kPath);
        operation.SetBounds(SessionLimits::Document());
        operation.Send(body);
        return true;
    } catch (const std::exception& e) {
        KVO_LOG(logging::kErr) << "Caught exception: " << e.what();
        return false;
    }
}

template <typename Operation>
void Report(const std::string& body) {
    Operation operation;
    Report(operation, body);
}

std::string TestId(const std::string& request) {
    XMLParser parser(request);
    if (parser.FindElement("tests") && parser.FindElement("test")) {
        return parser.GetAttribute("id");
    }
    return {};
}

std::string Requirements(const std::string& test_id) {
    RequirementsWS operation;
    return Report(operation, test_id) ? std::string(operation.GetResult()) : std::string();
}

}  // namespace

std::optional<std::string> Requests::System(const std::string& config_id,
                                            const std::string& filter) {
    auto scope = logging::Scope::Open("CDetection::get_System");
    try {
        if (!SessionReady(config_id)) {
            KVO_LOG(logging::kErr) << "Failed to initialize system.";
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
    } catch (...) {
        KVO_LOG(logging::kErr) << "Caught exception.";
        return std::string();
    }
}

std::optional<std::string> Requests::Value(const std::string& config_id, const std::string& path) {
    auto scope = logging::Scope::Open("CDetection::get_Value");
    try {
        if (!SessionReady(config_id)) {
            KVO_LOG(logging::kErr) << "Failed to initialize system.";
            return std::nullopt;
        }
        FillSnapshotIfEmpty("");
        return SystemInfo::Instance().GetValue(ValueID(path));
    } catch (const std::exception& e) {
        KVO_LOG(logging::kErr) << "Caught exception: " << e.what();
        return std::string();
    } catch (...) {
        // Nothing but standard exceptions is expected here; none may reach the COM boundary.
        KVO_LOG(logging::kErr) << "Caught exception.";
        return std::string();
    }
}

std::optional<std::string> Requests::Test(const std::string& config_id, const std::string& filter) {
    auto scope = logging::Scope::Open("CDetection::get_Test");
    try {
        if (!SessionReady(config_id)) {
            KVO_LOG(logging::kErr) << "Failed to initialize the system.";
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
    } catch (const std::exception& e) {
        KVO_LOG(logging::kErr) << "Caught exception: " << e.what();
        return std::string();
    } catch (...) {
        KVO_LOG(logging::kErr) << "Caught exception.";
        return std::string();
    }
}

}  // namespace kvo
