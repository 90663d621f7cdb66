// kvo get: one property read of the control, as a page's script makes it; the text is printed
// as it is, followed by a line feed.
#include <iostream>

#include "call_log.h"
#include "command.h"
#include "control_host.h"
#include "exit_status.h"
#include "host_channel.h"
#include "property_read.h"

namespace kvo::tool {

namespace {

int Run(const Arguments& args, const Options& options) {
    if (args.empty()) {
        throw UsageError("names no member");
    }
    HostChannel channel;  // the text alone reaches standard output
    CallLog log;
    ControlHost host(options.params);
    if (!host.UnreadParams().empty()) {
        throw UsageError(host.UnreadParams());
    }
    const PropertyRead read = ReadProperty(host, log, args);
    if (!FAILED(read.hr)) {
        channel.Output() << read.text << "\n";
    }
    if (read.failure) {
        std::cerr << "kvo get: " << read.failure->cause << "\n";
        return read.failure->status;
    }
    return exit_status::kDone;
}

const CommandRegistration kRegistration({
    "get",
    "get MEMBER [ARG]...",
    "read one property of the control and print its text",
    Run,
});

}  // namespace

}  // namespace kvo::tool
