#include "service_options.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "base/install_layout.h"
#include "base/prefix.h"
#include "bounded_file.h"
#include "prune_command.h"
#include "report_listing.h"
#include "storage_factory.h"
#include "webhook_command.h"

namespace kvo::service {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFileName = "kvo-service.conf";
constexpr std::string_view kSpaces = " \t\r";
constexpr std::size_t kMostFileBytes = 1 << 20;

// The setters' messages follow the option's name, as in "--threads needs a positive number".
size_t PositiveNumber(const std::string& text) {
    // Unsigned and parsed to the end of the text, so "-4", "4k", " 4", an empty text and a number
    // too large for size_t are all refused. So is 0, which means that no option using this can be
    // switched off by a zero.
    size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0) {
        throw std::invalid_argument("needs a positive number, not \"" + text + "\"");
    }
    return value;
}

// Whole seconds only: "0.5" stops at the point and is refused.
std::chrono::seconds Seconds(const std::string& text) {
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(PositiveNumber(text)));
}

void SetListen(ServiceOptions& options, const std::string& text) {
    // The last colon splits the text, so "[::1]:8080" gives "[::1]" and "8080". ":8080" is
    // refused, as its host would be empty.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        throw std::invalid_argument("needs HOST:PORT, not \"" + text + "\"");
    }
    std::string host = text.substr(0, colon);
    // The host is kept without brackets, and ShowListen puts them back. The size test leaves "[]"
    // as it is instead of making it an empty host.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const std::string port = text.substr(colon + 1);
    // A signed int, so "-1" does parse and is then refused by the range, just as 65536 is. An
    // empty port, as in "localhost:", fails in from_chars.
    int value = -1;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc() || end != port.data() + port.size() || value < 0 || value > 65535) {
        throw std::invalid_argument("needs a port from 0 to 65535, not \"" + port + "\"");
    }
    // Assigned only once both parts have passed, so a refused text leaves the options unchanged.
    options.listen_host = host;
    options.listen_port = value;
}

std::string ShowListen(const ServiceOptions& options) {
    // A colon within the host marks an IPv6 address. It needs its brackets for the text to be
    // readable by SetListen: "::1" and 8080 give "[::1]:8080".
    const bool v6 = options.listen_host.find(':') != std::string::npos;
    const std::string host = v6 ? "[" + options.listen_host + "]" : options.listen_host;
    return host + ":" + std::to_string(options.listen_port);
}

// The URL is not repeated in the message: it may hold a password.
void SetDatabase(ServiceOptions& options, const std::string& text) {
    if (!StorageFactory::IsUrl(text)) {
        throw std::invalid_argument("needs sqlite:PATH or a postgresql:// connection URI");
    }
    options.database = text;
}

void SetTrustedProxy(ServiceOptions& options, const std::string& text) {
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(text, error);
    if (error) {
        throw std::invalid_argument("needs an IP address, not \"" + text + "\"");
    }
    options.trusted_proxy = address.to_string();
}

const OptionSpec kTable[] = {
    {"listen", "HOST:PORT",
     "address and port to serve on; port 0 picks a free one, printed on start", false, SetListen,
     ShowListen},
    {"tls-cert", "FILE",
     "PEM certificate chain that makes the listen address speak https only (with tls-key; the "
     "controls speak plain http, so they need a listener of their own), read again on SIGHUP",
     false, [](ServiceOptions& o, const std::string& text) { o.http.tls_cert = text; },
     [](const ServiceOptions& o) { return o.http.tls_cert.string(); }},
    {"tls-key", "FILE", "PEM private key of tls-cert, read again on SIGHUP", false,
     [](ServiceOptions& o, const std::string& text) { o.http.tls_key = text; },
     [](const ServiceOptions& o) { return o.http.tls_key.string(); }},
    {"data", "DIR", "data folder: database and signing key (default: the kvo prefix's service/)",
     false, [](ServiceOptions& o, const std::string& text) { o.data_dir = text; },
     [](const ServiceOptions& o) { return o.data_dir.string(); }},
    {"database", "URL",
     "sqlite:PATH or a postgresql:// connection URI, its password in the URI or in the file "
     "PGPASSFILE names (no message repeats the URI); instances sharing one database and one "
     "key serve as one (default: sqlite: in the data folder)",
     false, SetDatabase, [](const ServiceOptions& o) { return o.database; }},
    {"database-password-file", "FILE",
     "file whose first line is the PostgreSQL password, so it stands neither in the URI nor on "
     "the command line (default: the URI's, else the systemd credential database-password, else "
     "PGPASSWORD or PGPASSFILE, as libpq reads them)",
     false, [](ServiceOptions& o, const std::string& text) { o.database_password_file = text; },
     [](const ServiceOptions& o) { return o.database_password_file.string(); }},
    {"key", "FILE",
     "signing key of the setup programs, shared by instances on one database; one named here "
     "must exist (default: setup.key in the data folder, made on the first start; kvo-service "
     "key --generate FILE makes one)",
     false, [](ServiceOptions& o, const std::string& text) { o.key_file = text; },
     [](const ServiceOptions& o) { return o.key_file.string(); }},
    {"plugins", "DIR",
     "folder of the plug-ins the setup programs carry (default: the installed ones)", true,
     [](ServiceOptions& o, const std::string& text) { o.plugin_dir = text; },
     [](const ServiceOptions& o) { return o.plugin_dir.string(); }},
    {"threads", "N", "threads serving requests (default: one per core)", false,
     [](ServiceOptions& o, const std::string& text) { o.http.threads = PositiveNumber(text); },
     [](const ServiceOptions& o) { return std::to_string(o.http.threads); }},
    {"backlog", "N", "connections the kernel queues before they are accepted", false,
     [](ServiceOptions& o, const std::string& text) {
         o.http.backlog = static_cast<int>(std::min<size_t>(PositiveNumber(text), 65535));
     },
     [](const ServiceOptions& o) { return std::to_string(o.http.backlog); }},
    {"request-log", "FILE",
     "file the request log is appended to, opened again on SIGHUP or SIGUSR1 (default: standard "
     "error)",
     false, [](ServiceOptions& o, const std::string& text) { o.http.request_log = text; },
     [](const ServiceOptions& o) { return o.http.request_log.string(); }},
    {"log-format", "text|json",
     "the request log's lines: text, or one JSON object each for log shippers", false,
     [](ServiceOptions& o, const std::string& text) {
         if (text != "text" && text != "json") {
             throw std::invalid_argument("needs text or json, not \"" + text + "\"");
         }
         o.http.request_log_format =
             text == "json" ? RequestLogFormat::kJson : RequestLogFormat::kText;
     },
     [](const ServiceOptions& o) {
         return std::string(o.http.request_log_format == RequestLogFormat::kJson ? "json" : "text");
     }},
    {"max-body", "BYTES", "largest request body accepted (413 above)", false,
     [](ServiceOptions& o, const std::string& text) {
         o.http.max_body_bytes = PositiveNumber(text);
     },
     [](const ServiceOptions& o) { return std::to_string(o.http.max_body_bytes); }},
    {"max-header-line", "BYTES", "longest request line (414 above) or header line (431 above)",
     false,
     [](ServiceOptions& o, const std::string& text) {
         o.http.max_header_line_bytes = PositiveNumber(text);
     },
     [](const ServiceOptions& o) { return std::to_string(o.http.max_header_line_bytes); }},
    {"max-header", "BYTES", "largest request header in all (431 above)", false,
     [](ServiceOptions& o, const std::string& text) {
         o.http.max_header_bytes = PositiveNumber(text);
     },
     [](const ServiceOptions& o) { return std::to_string(o.http.max_header_bytes); }},
    {"max-header-fields", "N", "most header lines in one request (431 above)", false,
     [](ServiceOptions& o, const std::string& text) {
         o.http.max_header_fields = PositiveNumber(text);
     },
     [](const ServiceOptions& o) { return std::to_string(o.http.max_header_fields); }},
    {"header-timeout", "SECONDS", "time for a request's header to arrive whole (408 after)", false,
     [](ServiceOptions& o, const std::string& text) { o.http.header_timeout = Seconds(text); },
     [](const ServiceOptions& o) { return std::to_string(o.http.header_timeout.count()); }},
    {"body-timeout", "SECONDS", "time for a request's body to arrive whole (408 after)", false,
     [](ServiceOptions& o, const std::string& text) { o.http.body_timeout = Seconds(text); },
     [](const ServiceOptions& o) { return std::to_string(o.http.body_timeout.count()); }},
    {"write-timeout", "SECONDS", "time for an answer to be taken by the client", false,
     [](ServiceOptions& o, const std::string& text) { o.http.write_timeout = Seconds(text); },
     [](const ServiceOptions& o) { return std::to_string(o.http.write_timeout.count()); }},
    {"idle-timeout", "SECONDS", "time a kept-alive connection may wait for its next request", false,
     [](ServiceOptions& o, const std::string& text) { o.http.idle_timeout = Seconds(text); },
     [](const ServiceOptions& o) { return std::to_string(o.http.idle_timeout.count()); }},
    {"max-connections", "N", "open connections in all (503 with Retry-After above)", false,
     [](ServiceOptions& o, const std::string& text) {
         o.http.max_connections = PositiveNumber(text);
     },
     [](const ServiceOptions& o) { return std::to_string(o.http.max_connections); }},
    {"max-connections-per-address", "N", "open connections from one client address (503 above)",
     false,
     [](ServiceOptions& o, const std::string& text) {
         o.http.max_connections_per_address = PositiveNumber(text);
     },
     [](const ServiceOptions& o) { return std::to_string(o.http.max_connections_per_address); }},
    {"database-timeout", "SECONDS",
     "time a PostgreSQL database has to connect or answer a call; past it the request is "
     "answered 503 and the connection replaced",
     false, [](ServiceOptions& o, const std::string& text) { o.database_timeout = Seconds(text); },
     [](const ServiceOptions& o) {
         return std::to_string(
             std::chrono::duration_cast<std::chrono::seconds>(o.database_timeout).count());
     }},
    {"max-evaluations", "N",
     "fleet evaluations (POST /api/v1/evaluate) running at once; one more is answered 429", false,
     [](ServiceOptions& o, const std::string& text) { o.max_evaluations = PositiveNumber(text); },
     [](const ServiceOptions& o) { return std::to_string(o.max_evaluations); }},
    {"trusted-proxy", "ADDR",
     "address of a proxy in front of the service; the fleet API takes the client of its "
     "requests from X-Forwarded-For (default: none)",
     false, SetTrustedProxy, [](const ServiceOptions& o) { return o.trusted_proxy; }},
    {"webhook-retry", "MILLISECONDS",
     "wait before a webhook event whose delivery failed is tried again, doubling with each "
     "attempt up to an hour",
     false,
     [](ServiceOptions& o, const std::string& text) {
         o.webhooks.first_retry = std::chrono::milliseconds(PositiveNumber(text));
     },
     [](const ServiceOptions& o) { return std::to_string(o.webhooks.first_retry.count()); }},
    {"webhook-attempts", "N", "attempts to deliver a webhook event before it is given up", false,
     [](ServiceOptions& o, const std::string& text) { o.webhooks.attempts = PositiveNumber(text); },
     [](const ServiceOptions& o) { return std::to_string(o.webhooks.attempts); }},
    {"webhook-timeout", "SECONDS", "time one webhook delivery has to connect, send and be answered",
     false, [](ServiceOptions& o, const std::string& text) { o.webhooks.timeout = Seconds(text); },
     [](const ServiceOptions& o) {
         return std::to_string(
             std::chrono::duration_cast<std::chrono::seconds>(o.webhooks.timeout).count());
     }},
};

const OptionSpec* FindOption(std::string_view name) {
    for (const OptionSpec& spec : kTable) {
        if (spec.name == name) {
            return &spec;
        }
    }
    return nullptr;
}

std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(kSpaces);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kSpaces) - first + 1);
}

// Applies the file's "name = value" lines; blank lines and lines starting with # are skipped.
void ApplyFile(const fs::path& file, ServiceOptions& options) {
    std::istringstream in(BoundedFile::Read(file, kMostFileBytes, "the configuration file"));
    std::map<std::string, int, std::less<>> first_line;
    int number = 0;
    for (std::string raw; std::getline(in, raw);) {
        ++number;
        const std::string where = file.string() + ":" + std::to_string(number) + ": ";
        const std::string_view line = Trimmed(raw);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            throw std::invalid_argument(where + "expected NAME = VALUE");
        }
        const std::string name(Trimmed(line.substr(0, equals)));
        const std::string value(Trimmed(line.substr(equals + 1)));
        const OptionSpec* spec = FindOption(name);
        if (spec == nullptr) {
            throw std::invalid_argument(where + "unknown option \"" + name + "\"");
        }
        if (value.empty()) {
            throw std::invalid_argument(where + name + " needs a value");
        }
        if (const auto seen = first_line.find(name); seen != first_line.end()) {
            throw std::invalid_argument(where + name + " is set again (first on line " +
                                        std::to_string(seen->second) + ")");
        }
        first_line.emplace(name, number);
        try {
            spec->set(options, value);
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument(where + name + " " + e.what());
        }
    }
}

fs::path DefaultConfigFile() {
    const fs::path file = platform::ConfigDir() / kFileName;
    std::error_code error;
    // The overload with an error code does not throw, so a folder that cannot be examined counts
    // as having no file. The empty path tells Parse to go on without one, whereas a file named by
    // --config must be readable.
    return fs::exists(file, error) ? file : fs::path();
}

// backup --to FILE, restore --from FILE.
void CheckBackupCommand(const std::vector<std::string>& c) {
    const std::string flag = c[0] == "backup" ? "--to" : "--from";
    if (c.size() != 3 || c[1] != flag) {
        throw std::invalid_argument(c[0] + " takes " + flag + " FILE");
    }
}

void CheckCommand(const std::vector<std::string>& c) {
    if (!c.empty() && (c[0] == "backup" || c[0] == "restore")) {
        CheckBackupCommand(c);
        return;
    }
    if (!c.empty() && c[0] == "import") {
        if (c.size() < 2 || (c[1] != "tests" && c[1] != "scores")) {
            throw std::invalid_argument("import takes tests or scores, then the FILE to import");
        }
        if (c.size() < 3) {
            throw std::invalid_argument("import " + c[1] + " needs the FILE to import");
        }
    }
    if (!c.empty() && c[0] == "prune") {
        PruneCommand::Parse(c, {});
    }
    if (!c.empty() && c[0] == "webhook") {
        WebhookCommand::Check(c);
    }
    if (!c.empty() && c[0] == "key" && c.size() > 1 && (c.size() != 3 || c[1] != "--generate")) {
        throw std::invalid_argument("key takes nothing, or --generate FILE");
    }
    if (!c.empty() && c[0] == "token" && c.size() > 1 && (c.size() != 2 || c[1] != "--revoke")) {
        throw std::invalid_argument(
            "token takes nothing, or --revoke with the token on standard input");
    }
    // reports carries its filters (ReportListing checks them).
    const bool known = c.empty() || (c.size() == 1 && c[0] == "tests") || c[0] == "key" ||
                       c[0] == "token" || c[0] == "reports" || c[0] == "prune" ||
                       c[0] == "webhook" || (c.size() == 3 && c[0] == "import");
    if (!known) {
        throw std::invalid_argument("unknown command \"" + c[0] + "\"");
    }
}

// The words of `text` in lines of at most kUsageWidth columns, each line after `indent` spaces
// but the first, which continues a line already `first` columns wide.
std::string Wrapped(std::string_view text, size_t first, size_t indent) {
    constexpr size_t kUsageWidth = 100;
    std::string out;
    size_t column = first;
    while (!text.empty()) {
        const size_t end = std::min(text.find(' '), text.size());
        const std::string_view word = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (column > indent && column + 1 + word.size() > kUsageWidth) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (column > indent) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
    }
    return out;
}

}  // namespace

std::string ServiceOptions::Usage() {
    constexpr size_t kHelpColumn = 34;
    std::string text =
        "usage: kvo-service [--config FILE] [--OPTION VALUE]...\n"
        "                                          serve the control, the demo page, the fleet "
        "view\n"
        "       kvo-service key                    print the public key line for \"SetupKey\"\n"
        "       kvo-service key --generate FILE    make a signing key (mode 0600) to share\n"
        "       kvo-service import tests|scores FILE\n"
        "                                          replace the tests or the scores catalogue\n"
        "       kvo-service tests                  list the tests catalogue: id, description\n"
        "       kvo-service reports [--since TIME] [--computer ID] [--type s|i|t] [--limit N]\n"
        "                                          print the stored reports as JSON lines\n"
        "       kvo-service prune --older-than DAYS [--type s|i|t]\n"
        "                                          remove older reports, in batches\n"
        "       kvo-service backup --to FILE       copy the SQLite database, also while serving\n"
        "       kvo-service restore --from FILE    replace the SQLite database with a backup (stop "
        "the service first)\n"
        "       kvo-service token [--revoke]       make an operator token for the fleet view (or "
        "revoke the one on\n"
        "                                          standard input)\n"
        "       kvo-service webhook add URL --events change,shared-id,test-outcome [--test ID]\n"
        "                                          post those events, signed, to the URL; the "
        "secret is printed\n"
        "                                          alone on the last line, once\n"
        "       kvo-service webhook list           each webhook with its events pending, failed "
        "and delivered\n"
        "       kvo-service webhook remove ID      remove a webhook and the events it has "
        "waiting\n"
        "       kvo-service --check [--config FILE] [--data DIR]\n"
        "                                          read the configuration, the database, the key "
        "and the\n"
        "                                          plug-ins, say what was found (exit 0) or each "
        "problem (exit 1)\n"
        "       kvo-service --version | --help\n"
        "\n"
        "options, before or after the command; each but --config also NAME = VALUE in the "
        "configuration\n"
        "file, where SIGHUP reloads those marked (reloadable):\n";
    const auto line = [&](const std::string& option, const std::string& help) {
        const std::string head = "  " + option;
        text += head + std::string(head.size() < kHelpColumn ? kHelpColumn - head.size() : 1, ' ') +
                Wrapped(help, std::max(head.size() + 1, kHelpColumn), kHelpColumn) + "\n";
    };
    line("--config FILE", "the configuration file (default: " +
                              (platform::ConfigDir() / kFileName).string() + ", when it exists)");
    for (const OptionSpec& spec : kTable) {
        line("--" + std::string(spec.name) + " " + std::string(spec.value_name), Described(spec));
    }
    return text;
}

fs::path ServiceOptions::DataFolder() const {
    return data_dir.empty() ? fs::path(platform::PrefixDir()) / "service" : data_dir;
}

fs::path ServiceOptions::PluginFolder() const {
    return plugin_dir.empty() ? platform::LibraryDir() : plugin_dir;
}

fs::path ServiceOptions::KeyFileIn(const fs::path& data) const {
    return key_file.empty() ? data / "setup.key" : key_file;
}

std::string ServiceOptions::Described(const OptionSpec& spec) {
    std::string text(spec.help);
    if (spec.help.find("(default:") == std::string_view::npos) {
        const std::string shown = spec.show(ServiceOptions());
        if (!shown.empty()) {
            text += " (default: " + shown + ")";
        }
    }
    return spec.reloadable ? text + " (reloadable)" : text;
}

// The span refers to the static table and stays valid for the whole run.
std::span<const OptionSpec> ServiceOptions::Table() {
    return kTable;
}

// Every option is written commented out, so the file changes nothing until a line is edited:
// ApplyFile skips lines that start with "#".
std::string ServiceOptions::DefaultFile() {
    const ServiceOptions defaults;
    std::string text =
        "# kvo-service configuration: one NAME = VALUE per line, as the command line's --NAME "
        "VALUE.\n"
        "# Options given on the command line win over this file. SIGHUP reloads the options\n"
        "# marked (reloadable); the others take effect when the service starts again.\n";
    for (const OptionSpec& spec : kTable) {
        text += "\n# " + std::string(spec.help) + (spec.reloadable ? " (reloadable)" : "") + "\n";
        // No space follows the "#" here, unlike in the help line above, so removing that one
        // character leaves a line ApplyFile accepts.
        text += "#" + std::string(spec.name) + " = ";
        // A default the help describes in words ("one per core") depends on the machine that
        // runs the service, not the one that wrote the file: the value's name stands there.
        const bool described = spec.help.find("(default:") != std::string_view::npos;
        // Taken from a fresh ServiceOptions, which neither a file nor a command line has touched.
        // For "threads" the help holds "(default:", so the line reads "#threads = N"; "max-body"
        // shows its actual number.
        const std::string shown = spec.show(defaults);
        text += described || shown.empty() ? std::string(spec.value_name) : shown;
        text += "\n";
    }
    return text;
}

ServiceOptions ServiceOptions::Parse(const std::vector<std::string>& args) {
    ServiceOptions options;
    std::vector<std::pair<const OptionSpec*, std::string>> given;
    std::optional<fs::path> config;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const std::string verb = options.command.empty() ? "" : options.command[0];
        const bool command_flag =
            (verb == "reports" && ReportListing::IsFilter(arg)) ||
            (verb == "prune" && PruneCommand::IsFlag(arg)) ||
            (verb == "webhook" && WebhookCommand::IsFlag(arg)) ||
            (verb == "key" && arg == "--generate") || (verb == "token" && arg == "--revoke") ||
            (verb == "backup" && arg == "--to") || (verb == "restore" && arg == "--from");
        if (arg == "--check") {
            options.check = true;
            continue;
        }
        if (!arg.starts_with("--") || command_flag) {
            options.command.push_back(arg);
            continue;
        }
        const OptionSpec* spec = FindOption(std::string_view(arg).substr(2));
        if (spec == nullptr && arg != "--config") {
            throw std::invalid_argument("unknown option " + arg);
        }
        if (i + 1 >= args.size()) {
            throw std::invalid_argument(arg + " needs a value");
        }
        const std::string& value = args[++i];
        if (spec == nullptr) {
            config = value;
        } else {
            given.emplace_back(spec, value);
        }
    }
    CheckCommand(options.command);
    if (options.check && !options.command.empty()) {
        throw std::invalid_argument("--check takes no command");
    }
    options.config_file = config ? *config : DefaultConfigFile();
    if (!options.config_file.empty()) {
        ApplyFile(options.config_file, options);
    }
    for (const auto& [spec, value] : given) {
        try {
            spec->set(options, value);
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument("--" + std::string(spec->name) + " " + e.what());
        }
    }
    if (options.http.tls_cert.empty() != options.http.tls_key.empty()) {
        throw std::invalid_argument("--tls-cert and --tls-key go together");
    }
    return options;
}

}  // namespace kvo::service
