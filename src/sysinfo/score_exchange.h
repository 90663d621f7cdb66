// The score exchange that ends every snapshot read: the video chipsets, processors and
// operating systems of the snapshot go to the scoring service in one ScoreSysInfo post, and the
// scores and identifiers it answers are written into the matching records.
//     ScoreExchange::Run(SystemInfo::Instance());
#pragma once

#include <string>
#include <string_view>

namespace kvo {

class SystemInfo;

class ScoreExchange {
  public:
    // Builds, posts and applies; a post that fails with a message is logged and changes nothing.
    static void Run(SystemInfo& snapshot);

    // The request document: instance numbers from 0 upwards until one has none of the three
    // rated records. Record texts are escaped as XML so the service reads a well-formed document.
    static std::string BuildRequest(const SystemInfo& snapshot);
    // The entity escaping the request travels in inside the SOAP body.
    static std::string EscapeForTransport(std::string_view document);
    // Writes the scores and identifiers of a response (without declaration) into the records,
    // group by group in document order.
    static void ApplyResponse(SystemInfo& snapshot, std::string_view result);
};

}  // namespace kvo
