// One property read of the control as a page's script makes it, the command line's texts as its
// arguments, with the text it answered and, when that is empty or the call failed, the cause
// from what the control logged meanwhile (CallLog, listening since before the control loaded).
//     PropertyRead read = ReadProperty(host, log, {"Value", "os.name"});
//     if (read.failure) { std::cerr << read.failure->cause; return read.failure->status; }
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "call_cause.h"
#include "call_log.h"
#include "control_host.h"

namespace kvo::tool {

struct PropertyRead {
    HRESULT hr;
    std::string text;  // in the ANSI code page, as the terminal takes it
    std::optional<CallFailure> failure;
};

// `words` is the member and its arguments, in the ANSI code page.
PropertyRead ReadProperty(ControlHost& host, const CallLog& log,
                          const std::vector<std::string>& words);

}  // namespace kvo::tool
