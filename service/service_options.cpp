#include "service_options.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <stdexcept>

#include "report_listing.h"

namespace kvo::service {

namespace {

size_t PositiveNumber(const std::string& option, const std::string& text) {
    size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0) {
        throw std::invalid_argument(option + " needs a positive number, not \"" + text + "\"");
    }
    return value;
}

std::chrono::seconds Seconds(const std::string& option, const std::string& text) {
    return std::chrono::seconds(
        static_cast<std::chrono::seconds::rep>(PositiveNumber(option, text)));
}

void ParseListen(const std::string& text, ServiceOptions& options) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        throw std::invalid_argument("--listen needs HOST:PORT, not \"" + text + "\"");
    }
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const std::string port = text.substr(colon + 1);
    int value = -1;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc() || end != port.data() + port.size() || value < 0 || value > 65535) {
        throw std::invalid_argument("--listen needs a port from 0 to 65535, not \"" + port + "\"");
    }
    options.listen_host = host;
    options.listen_port = value;
}

}  // namespace

namespace {

void CheckCommand(const std::vector<std::string>& c) {
    if (!c.empty() && c[0] == "import") {
        if (c.size() < 2 || (c[1] != "tests" && c[1] != "scores"))
            throw std::invalid_argument("import takes tests or scores, then the FILE to import");
        if (c.size() < 3)
            throw std::invalid_argument("import " + c[1] + " needs the FILE to import");
    }
    if (!c.empty() && c[0] == "token" && c.size() > 1 && (c.size() != 3 || c[1] != "--revoke"))
        throw std::invalid_argument("token takes nothing, or --revoke TOKEN");
    // reports carries its filters (ReportListing checks them).
    const bool known = c.empty() || (c.size() == 1 && (c[0] == "key" || c[0] == "tests")) ||
                       c[0] == "token" || c[0] == "reports" || (c.size() == 3 && c[0] == "import");
    if (!known)
        throw std::invalid_argument("unknown command \"" + c[0] + "\"");
}

}  // namespace

const char* ServiceOptions::Usage() {
    return "usage: kvo-service [--listen HOST:PORT] [--data DIR] [--plugins DIR] [--threads N]\n"
           "                   [--max-body BYTES] [--request-log FILE] [--OPTION VALUE ...]\n"
           "       kvo-service key                 print the public key line for \"SetupKey\"\n"
           "       kvo-service import tests FILE   replace the tests catalogue\n"
           "       kvo-service import scores FILE  replace the scores catalogue\n"
           "       kvo-service reports [--since TIME] [--computer ID] [--type s|i|t] [--limit N]\n"
           "                                       print the stored reports as JSON lines\n"
           "       kvo-service tests               list the tests catalogue: id, description\n"
           "       kvo-service token               make an operator token for /api/v1/ and /fleet/\n"
           "       kvo-service token --revoke TOKEN\n"
           "                                       revoke an operator token\n"
           "       kvo-service --version           print the version and the build's commit\n";
}

ServiceOptions ServiceOptions::Parse(const std::vector<std::string>& args) {
    ServiceOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size())
                throw std::invalid_argument(arg + " needs a value");
            return args[++i];
        };
        if (!options.command.empty() && options.command[0] == "reports" &&
            ReportListing::IsFilter(arg)) {
            options.command.push_back(arg);  // reports carries its filters (ReportListing)
        } else if (!options.command.empty() && options.command[0] == "token" &&
                   arg == "--revoke") {
            options.command.push_back(arg);
        } else if (arg == "--listen") {
            ParseListen(value(), options);
        } else if (arg == "--data") {
            options.data_dir = value();
        } else if (arg == "--plugins") {
            options.plugin_dir = value();
        } else if (arg == "--threads") {
            options.http.threads = PositiveNumber(arg, value());
        } else if (arg == "--max-body") {
            options.http.max_body_bytes = PositiveNumber(arg, value());
        } else if (arg == "--request-log") {
            options.http.request_log = value();
        } else if (arg == "--backlog") {
            options.http.backlog =
                static_cast<int>(std::min<size_t>(PositiveNumber(arg, value()), 65535));
        } else if (arg == "--max-header-line") {
            options.http.max_header_line_bytes = PositiveNumber(arg, value());
        } else if (arg == "--max-header") {
            options.http.max_header_bytes = PositiveNumber(arg, value());
        } else if (arg == "--max-header-fields") {
            options.http.max_header_fields = PositiveNumber(arg, value());
        } else if (arg == "--header-timeout") {
            options.http.header_timeout = Seconds(arg, value());
        } else if (arg == "--body-timeout") {
            options.http.body_timeout = Seconds(arg, value());
        } else if (arg == "--write-timeout") {
            options.http.write_timeout = Seconds(arg, value());
        } else if (arg == "--idle-timeout") {
            options.http.idle_timeout = Seconds(arg, value());
        } else if (arg == "--max-connections") {
            options.http.max_connections = PositiveNumber(arg, value());
        } else if (arg == "--max-connections-per-address") {
            options.http.max_connections_per_address = PositiveNumber(arg, value());
        } else if (arg.starts_with("--")) {
            throw std::invalid_argument("unknown option " + arg);
        } else {
            options.command.push_back(arg);
        }
    }
    CheckCommand(options.command);
    return options;
}

}  // namespace kvo::service
