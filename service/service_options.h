// The command line and the configuration file of kvo-service:
//   kvo-service [--config FILE] [--OPTION VALUE]...
//   kvo-service key | token | tests | reports | prune | import tests|scores FILE | webhook ...
//               [--data DIR]
//   kvo-service --check [--config FILE] [--OPTION VALUE]...
// Options may stand before or after the command words. Every option of the table below may also
// be set in the configuration file as "name = value" (the option's name without "--"); the
// command line wins over the file. The file is --config FILE, else kvo-service.conf in the
// installation's configuration folder when it exists (/etc/kvo for an installation in /usr).
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_settings.h"
#include "webhook_schedule.h"

namespace kvo::service {

class ServiceOptions;

// One option, read the same way from the command line and from the file.
struct OptionSpec {
    std::string_view name;        // "listen": --listen on the command line, listen = in the file
    std::string_view value_name;  // "HOST:PORT", for the commented default file
    std::string_view help;        // one line for the default file
    // Takes effect on SIGHUP; the others only when the service starts.
    bool reloadable;
    // Sets the option from its text; throws std::invalid_argument naming the problem.
    void (*set)(ServiceOptions& options, const std::string& text);
    // The option's value as the file would give it.
    std::string (*show)(const ServiceOptions& options);
};

class ServiceOptions {
  public:
    // The command line with the configuration file under it. Throws std::invalid_argument with a
    // message for the user on bad usage, the file's errors prefixed with "FILE:LINE: ".
    static ServiceOptions Parse(const std::vector<std::string>& args);
    // kvo-service --help: the commands, then every option of the table with its help.
    static std::string Usage();
    // An option's help with its default, as --help and the manual give it.
    static std::string Described(const OptionSpec& spec);
    static std::span<const OptionSpec> Table();
    // The file's own text with every option commented out at its default, each under its help.
    static std::string DefaultFile();

    // The data folder: --data, else service/ in the kvo prefix.
    std::filesystem::path DataFolder() const;
    // The plug-in folder: --plugins, else the installation's library folder.
    std::filesystem::path PluginFolder() const;
    // The signing key: --key, else setup.key in `data`.
    std::filesystem::path KeyFileIn(const std::filesystem::path& data) const;

    std::vector<std::string> command;   // empty: serve
    bool check = false;                 // --check: say what serving would use, and serve nothing
    std::filesystem::path config_file;  // the file read, empty when none was
    std::string listen_host = "127.0.0.1";
    int listen_port = 8640;
    std::filesystem::path data_dir;    // default: the kvo prefix + "/service"
    std::filesystem::path plugin_dir;  // default: the installation's library folder
    std::string database;              // a database URL; default: sqlite: in the data folder
    std::filesystem::path database_password_file;  // its first line is the PostgreSQL password
    std::filesystem::path key_file;   // the signing key; default: setup.key in the data folder
    HttpSettings http;                // threads, request log and limits of the HTTP engine
    std::size_t max_evaluations = 2;  // fleet evaluations running at once (429 past them)
    // Each call of the service to a server database; past it the request is answered 503.
    std::chrono::milliseconds database_timeout{5000};
    std::string trusted_proxy;  // whose X-Forwarded-For names the client; empty: none
    WebhookSchedule webhooks;   // retries of webhook events
};

}  // namespace kvo::service
