// kvo script: plays a page's script against one control instance. Each line is a JSON array,
// ["get"|"put"|"call", MEMBER, ARG...]; each call prints one JSON line {"hr": ..., "result": ...}
// on standard output and nothing else goes there.
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "call_cause.h"
#include "call_log.h"
#include "com/oleauto.h"
#include "command.h"
#include "control_host.h"
#include "exit_status.h"
#include "host_channel.h"
#include "hresult_text.h"
#include "script_value.h"

namespace kvo::tool {

namespace {

struct ScriptCall {
    WORD flags;
    std::string member;
    std::vector<Variant> args;
    std::string argument;  // the first, as text: a filter, path or test request
};

class ScriptError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

ScriptCall ParseLine(const std::string& line) {
    nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) {
        throw ScriptError("not a JSON array");
    }
    if (parsed.size() < 2 || !parsed[0].is_string() || !parsed[1].is_string()) {
        throw ScriptError("a call is [\"get\"|\"put\"|\"call\", MEMBER, ARG...]");
    }
    const std::string verb = parsed[0].get<std::string>();
    ScriptCall call{0, parsed[1].get<std::string>(), {}, {}};
    if (verb == "get") {
        call.flags = DISPATCH_PROPERTYGET;
    } else if (verb == "put") {
        call.flags = DISPATCH_PROPERTYPUT;
    } else if (verb == "call") {
        call.flags = DISPATCH_METHOD;
    } else {
        throw ScriptError("unknown verb '" + verb + "'");
    }
    for (std::size_t i = 2; i < parsed.size(); ++i) {
        call.args.push_back(ScriptArgument(parsed[i]));
    }
    if (parsed.size() > 2) {
        call.argument = parsed[2].is_string() ? parsed[2].get<std::string>() : parsed[2].dump();
    }
    if (call.flags == DISPATCH_PROPERTYPUT && call.args.empty()) {
        throw ScriptError("a put needs the new value as its last argument");
    }
    return call;
}

// Every call is made and answered; the exit status is that of the first call that failed.
int RunScript(std::istream& in, std::ostream& answers, const Options& options) {
    CallLog log;
    ControlHost host(options.params);
    if (!host.UnreadParams().empty()) {
        throw UsageError(host.UnreadParams());
    }
    int status = exit_status::kDone;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        try {
            ScriptCall call = ParseLine(line);
            const std::size_t first = log.Lines().size();
            CallResult result = host.Invoke(host.Find(call.member), call.flags, call.args);
            const nlohmann::json answer = ScriptResult(result.result.Get());
            nlohmann::json out = {{"hr", result.hr}, {"result", answer}};
            answers << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                    << std::endl;
            std::optional<CallFailure> failure;
            if (FAILED(result.hr)) {
                failure = CallFailure{
                    exit_status::kFailed,
                    call.member + " failed " + CallFailureText(result.hr, call.args.size())};
            } else if (call.flags == DISPATCH_PROPERTYGET &&
                       (answer.is_string() || answer.is_null())) {
                // A request that failed before its answer leaves the result as it was: empty.
                failure = ExplainCall({call.member, call.argument,
                                       answer.is_string() ? answer.get<std::string>() : ""},
                                      log.Lines(), first);
            }
            if (failure) {
                std::cerr << "kvo script: line " << number << ": " << failure->cause << "\n";
                status = status == exit_status::kDone ? failure->status : status;
            }
        } catch (const std::exception& error) {
            std::cerr << "kvo script: line " << number << ": " << error.what() << "\n";
            return exit_status::kFailed;
        }
    }
    return status;
}

int Run(const Arguments& args, const Options& options) {
    if (args.size() > 1) {
        throw UsageError("takes at most one script file");
    }
    // The answers alone reach standard output; what the control starts writes to standard
    // error and reads nothing of the script.
    HostChannel channel;
    if (args.empty()) {
        return RunScript(channel.Input(), channel.Output(), options);
    }
    std::ifstream file(args[0]);
    if (!file) {
        std::cerr << "kvo script: cannot read " << args[0] << "\n";
        return 1;
    }
    // Only the source of the calls differs with a FILE; the answers still leave through the
    // channel.
    return RunScript(file, channel.Output(), options);
}

const CommandRegistration kRegistration({
    "script",
    "script [FILE]",
    "run a page script of JSON lines against one control (standard input without FILE)",
    Run,
    "Each line is one call, a JSON array (blank lines are skipped):\n"
    "  [\"get\", MEMBER, ARG...]          read a property\n"
    "  [\"put\", MEMBER, ARG..., VALUE]   write a property; the last element is the new value\n"
    "  [\"call\", MEMBER, ARG...]         call a method\n"
    "MEMBER is a member of the control (names match without regard to case), each ARG a JSON\n"
    "text, number, boolean or null. The members a page uses:\n"
    "  [\"get\", \"System\", FILTER]   the machine: FILTER \"json_ob\" gives the script object,\n"
    "                               \"xml_tam\" the detected-system document, other texts XML\n"
    "  [\"get\", \"Value\", NAME]      one detected value, e.g. \"os.name\"\n"
    "  [\"get\", \"Test\", REQUEST]    a test; REQUEST is a tests document with its XML\n"
    "      declaration: \"<?xml version=\\\"1.0\\\"?><tests><test "
    "id=\\\"3d-game\\\"></test></tests>\"\n"
    "  [\"put\", \"ConfigID\", ID]     the configuration to use\n"
    "Each call prints one line {\"hr\": HRESULT, \"result\": ANSWER} on standard output and "
    "nothing\n"
    "else goes there; 'kvo show' prints the lines for a person, 'kvo show --json' as strict JSON.\n"
    "Every call is made; each that failed, or that answered System, Value or Test with nothing,\n"
    "is named on standard error with its cause, and the exit status is that of the first such\n"
    "call (see kvo(1), EXIT STATUS). A line that is no call, or names no member, stops the\n"
    "script (status 1).\n",
});

}  // namespace

}  // namespace kvo::tool
