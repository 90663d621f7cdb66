// The logic of the control's three working requests, as plain operations on byte strings that
// the COM object has already converted. Each opens its log scope, starts the session when it is
// not yet up, does its work, and never raises. An empty answer means "answer with the empty
// text"; std::nullopt means the session is still down and the out-parameter stays as it was:
//     std::optional<std::string> answer = kvo::Requests::System(config_id, filter);
//     if (answer) { *pVal = ToBSTR(*answer); }   // nullopt: leave pVal untouched
#pragma once

#include <optional>
#include <string>

namespace kvo {

class Requests {
  public:
    // get_System: detects, appends to the snapshot and renders it as the filter asks ("json_ob"
    // the JSON list, "xml_tam" the DetectedSystemInfo document, otherwise the groups XML).
    static std::optional<std::string> System(const std::string& config_id,
                                             const std::string& filter);
    // get_Value: the value named by a dotted path or an id, detecting first while the snapshot
    // is empty; the empty text when there is no such value.
    static std::optional<std::string> Value(const std::string& config_id, const std::string& path);
    // get_Test: reports the session, fetches the requirements, has the analysis plug-in test the
    // snapshot, reports system and outcome, and answers with the test results as JSON.
    static std::optional<std::string> Test(const std::string& config_id, const std::string& filter);
};

}  // namespace kvo
