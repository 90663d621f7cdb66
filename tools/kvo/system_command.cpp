// kvo system [--json]: the system request a page makes (["get","System","json_ob"]), shown as
// kvo show shows its answer: the machine as a table, or with --json as strict JSON.
#include <iostream>

#include "answer_view.h"
#include "call_log.h"
#include "command.h"
#include "control_host.h"
#include "exit_status.h"
#include "host_channel.h"
#include "property_read.h"

namespace kvo::tool {

namespace {

int Run(const Arguments& given, const Options& options) {
    Arguments args = given;
    const bool as_json = TakeFlag(args, "--json");
    if (!args.empty()) {
        throw UsageError("takes no operand");
    }
    HostChannel channel;  // what the control starts writes to standard error
    CallLog log;
    ControlHost host(options.params);
    const PropertyRead read = ReadProperty(host, log, {"System", "json_ob"});
    if (read.failure) {
        std::cerr << "kvo system: " << read.failure->cause << "\n";
        return read.failure->status;
    }
    ShowOn(channel.Output(), read.text, as_json);
    return exit_status::kDone;
}

const CommandRegistration kRegistration({
    "system",
    "system [--json]",
    "describe this machine through the control, as a page's system request does",
    Run,
});

}  // namespace

}  // namespace kvo::tool
