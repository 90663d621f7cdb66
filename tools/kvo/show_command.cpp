// kvo show: prints the answers of a page script (the JSON lines of kvo script) for a person: the
// machine's description as a table, a test's outcome as a verdict line, per level and per item,
// other answers as they are. With --json, each answer as strict JSON for scripts instead.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "answer_view.h"
#include "command.h"
#include "exit_status.h"
#include "hresult_text.h"

namespace kvo::tool {

namespace {

// A call the control refused, or one it answered with nothing, is said so instead of shown; the
// exit status is that of the first such call.
int Show(std::istream& in, bool json) {
    int status = exit_status::kDone;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        nlohmann::json call = nlohmann::json::parse(line, nullptr, false);
        if (call.is_discarded() || !call.is_object() || !call.contains("result")) {
            std::cerr << "kvo show: line " << number << " is no answer of kvo script\n";
            return exit_status::kFailed;
        }
        if (json) {
            ShowJson(std::cout, call);
            continue;
        }
        const nlohmann::json& result = call["result"];
        const nlohmann::json hr = call.contains("hr") ? call["hr"] : nlohmann::json();
        int failed = exit_status::kDone;
        if (hr.is_number_integer() && FAILED(hr.get<HRESULT>())) {
            std::cout << "The call failed (" << HresultText(hr.get<HRESULT>()) << ").\n";
            failed = exit_status::kFailed;
        } else if (result == "") {
            std::cout << "The control answered nothing; kvo script named the cause on standard "
                         "error.\n";
            failed = exit_status::kEmpty;
        } else {
            ShowAnswer(std::cout, result.is_string() ? result.get<std::string>() : result.dump());
        }
        std::cout << "\n";
        status = status == exit_status::kDone ? failed : status;
    }
    return status;
}

int Run(const Arguments& given, const Options& /*options*/) {
    Arguments args = given;
    // The flag is taken before the arguments are counted, so that the check below is about files
    // alone. It works on a copy because the given list is const.
    const bool as_json = TakeFlag(args, "--json");
    if (args.size() > 1) {
        throw UsageError("takes at most one file of answers");
    }
    if (args.empty()) {
        return Show(std::cin, as_json);
    }
    std::ifstream file(args[0]);
    if (!file) {
        std::cerr << "kvo show: cannot read " << args[0] << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    return Show(file, as_json);
}

const CommandRegistration kRegistration({
    "show",
    "show [--json] [FILE]",
    "print the answers of kvo script (standard input without FILE) as tables, or as JSON",
    Run,
});

}  // namespace

}  // namespace kvo::tool
