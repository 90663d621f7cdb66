// kvo test ID [--json]: the test request a page makes for ID against the configured service,
// shown as kvo show shows it: the verdict line, per level and per item. kvo test --requirements
// FILE judges this machine against a local requirements document with the analysis plug-in,
// asking no service.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "answer_view.h"
#include "call_log.h"
#include "command.h"
#include "control_host.h"
#include "exit_status.h"
#include "host_channel.h"
#include "offline_judgement.h"
#include "property_read.h"
#include "text_escape.h"

namespace kvo::tool {

namespace {

std::string ReadRequirements(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

int Online(const std::string& id, bool as_json, const Options& options) {
    std::string request = "<?xml version=\"1.0\"?><tests><test id=\"";
    AppendXmlAttribute(request, id, '"');
    request += "\"></test></tests>";
    HostChannel channel;  // what the control starts writes to standard error
    CallLog log;
    ControlHost host(options.params);
    const PropertyRead read = ReadProperty(host, log, {"Test", request});
    if (read.failure) {
        std::cerr << "kvo test: " << read.failure->cause << "\n";
        return read.failure->status;
    }
    ShowOn(channel.Output(), read.text, as_json);
    return exit_status::kDone;
}

int Run(const Arguments& given, const Options& options) {
    Arguments args = given;
    const bool as_json = TakeFlag(args, "--json");
    if (!args.empty() && args[0] == "--requirements") {
        if (args.size() != 2) {
            throw UsageError("--requirements takes one FILE and no test id");
        }
        ShowOn(std::cout, JudgeOffline(ReadRequirements(args[1]), options.params), as_json);
        return exit_status::kDone;
    }
    if (args.size() != 1 || args[0].starts_with("-")) {
        throw UsageError("names one test id, or --requirements FILE");
    }
    return Online(args[0], as_json, options);
}

const CommandRegistration kRegistration({
    "test",
    "test ID [--json]\ntest --requirements FILE [--json]",
    "test this machine against a program's requirements: a test of the service, or a local file",
    Run,
    "With ID, the control asks the configured service for the test's requirements, as a page's\n"
    "[\"get\",\"Test\",...] does, and reports the outcome to it. With --requirements, the "
    "analysis\n"
    "plug-in judges this machine against FILE, a requirements document as the service sends\n"
    "one (<requirements><test id=...><item ...><min .../></item></test></requirements>), and no\n"
    "service is asked; values the service would score are judged unknown.\n",
});

}  // namespace

}  // namespace kvo::tool
