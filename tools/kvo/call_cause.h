// Why a call of the control answered nothing, from what the control logged during it (CallLog):
// the cause in words with the detail a user needs and the fix where one is known, and the exit
// status of its class (exit_status.h).
//     CallLog log;
//     std::size_t first = log.Lines().size();
//     CallResult result = host.Invoke(...);
//     if (auto failure = ExplainCall({"Value", "os.name", answer}, log.Lines(), first)) { ... }
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "call_log.h"

namespace kvo::tool {

struct CallFailure {
    int status;
    std::string cause;  // e.g. "can't reach the configuration host 127.0.0.1:1: connection refused"
};

struct Call {
    std::string member;    // as the script named it, in any case
    std::string argument;  // the filter, path or test request
    std::string answer;
};

// None when the call gave what was asked: a text answer of System, Value or Test, or an
// answer of any other member. A test answered without requirements is explained too.
// `lines` is all the control logged in this process; the call's own begin at `first`.
std::optional<CallFailure> ExplainCall(const Call& call, const std::vector<CallLog::Line>& lines,
                                       std::size_t first);

}  // namespace kvo::tool
