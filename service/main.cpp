// kvo-service: the web service the control talks to. See service/README.md.
#include <signal.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "base/file_bytes.h"
#include "base/install_layout.h"
#include "base/prefix.h"
#include "bounded_file.h"
#include "build_info.h"
#include "catalogue_reader.h"
#include "database_password.h"
#include "demo_site.h"
#include "fleet_api.h"
#include "fleet_site.h"
#include "minisign_key.h"
#include "operator_tokens.h"
#include "postgres_fleet_store.h"
#include "prune_command.h"
#include "report_listing.h"
#include "service_check.h"
#include "service_options.h"
#include "service_server.h"
#include "setup_programs.h"
#include "shell_setup_builder.h"
#include "sqlite_backup.h"
#include "sqlite_fleet_store.h"
#include "starter_catalogue.h"
#include "storage_factory.h"
#include "trend_roller.h"
#include "webhook_command.h"
#include "webhook_delivery.h"
#include "webhook_secrets.h"
#include "windows_setup_builder.h"

namespace fs = std::filesystem;
using namespace kvo::service;

namespace {

fs::path DataDir(const ServiceOptions& options) {
    fs::path dir = options.DataFolder();
    try {
        // A new folder is private; an existing one keeps the mode its owner gave it.
        if (!fs::is_directory(dir)) {
            fs::create_directories(dir);
            fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
        }
    } catch (const fs::filesystem_error& e) {
        throw std::runtime_error("cannot use the data folder " + dir.string() + ": " +
                                 e.code().message() + "; give --data a folder of your own");
    }
    if (access(dir.c_str(), W_OK) != 0) {
        throw std::runtime_error("the data folder " + dir.string() + " is read-only (" +
                                 std::strerror(errno) + "); give --data a writable folder");
    }
    return dir;
}

// The commands that only read (key, reports, tests) never make a data folder, a key or a
// database, and never change a folder's mode: a missing one is said, with the fix.
fs::path ExistingDataDir(const ServiceOptions& options) {
    fs::path dir = options.DataFolder();
    std::error_code error;
    if (!fs::is_directory(dir, error)) {
        throw std::runtime_error("no data folder " + dir.string() +
                                 "; kvo-service makes it when it first starts (with --data " +
                                 dir.string() + ")");
    }
    return dir;
}

// A key given by --key is shared by instances: one missing is an error, never made anew.
fs::path ExistingKey(const fs::path& file) {
    std::error_code error;
    if (!fs::exists(file, error)) {
        throw std::runtime_error("no signing key " + file.string() +
                                 "; make one with 'kvo-service key --generate " + file.string() +
                                 "' and give every instance the same file");
    }
    return file;
}

void GenerateKey(const fs::path& file) {
    std::error_code error;
    if (fs::exists(file, error)) {
        throw std::runtime_error(file.string() + " exists; a signing key is never overwritten");
    }
    std::cout << MinisignKey::LoadOrCreate(file).PublicKeyLine() << '\n';
}

fs::path ExistingDatabase(const fs::path& data) {
    fs::path file = data / "service.db";
    std::error_code error;
    if (!fs::exists(file, error)) {
        throw std::runtime_error("no database in " + data.string() +
                                 "; kvo-service makes it when it first starts");
    }
    return file;
}

void PrintKey(const ServiceOptions& options) {
    if (!options.key_file.empty()) {
        std::cout << MinisignKey::LoadOrCreate(ExistingKey(options.key_file)).PublicKeyLine()
                  << '\n';
        return;
    }
    const fs::path data = ExistingDataDir(options);
    const fs::path file = options.KeyFileIn(data);
    std::error_code error;
    if (!fs::exists(file, error)) {
        throw std::runtime_error("no signing key in " + data.string() +
                                 " yet; kvo-service makes it when it first starts: run "
                                 "'kvo-service --data " +
                                 data.string() + "' once, then ask again");
    }
    std::cout << MinisignKey::LoadOrCreate(file).PublicKeyLine() << '\n';
}

void PrintTests(Storage& storage) {
    for (const CatalogueTest& test : storage.Tests()) {
        std::cout << test.id << '\t' << test.description << '\n';
    }
}

std::string ReadFile(const fs::path& path) {
    std::error_code error;
    if (fs::is_directory(path, error)) {
        throw std::runtime_error("cannot read " + path.string() + ": it is a folder");
    }
    errno = 0;
    std::optional<std::string> bytes = platform::ReadFileBytes(path);
    if (!bytes) {
        throw std::runtime_error("cannot read " + path.string() + ": " +
                                 (errno != 0 ? std::strerror(errno) : "read error"));
    }
    return std::move(*bytes);
}

MinisignKey LoadKey(const ServiceOptions& options, const fs::path& data) {
    const fs::path file = options.KeyFileIn(data);
    MinisignKey key =
        MinisignKey::LoadOrCreate(options.key_file.empty() ? file : ExistingKey(file));
    std::ofstream(data / "setup.pub") << key.PublicKeyFile();
    return key;
}

// --database, else the SQLite file in the data folder. The server database's pool gets a
// connection per worker thread; only the service bounds its calls (a command waits).
std::unique_ptr<Storage> OpenStorage(const ServiceOptions& options, const fs::path& data,
                                     std::chrono::milliseconds deadline = {}) {
    const std::string url =
        options.database.empty() ? StorageFactory::DefaultUrl(data) : options.database;
    return StorageFactory::Open(url, options.http.threads, deadline);
}

// The commands that only read or remove open a database that exists.
std::unique_ptr<Storage> OpenExistingStorage(const ServiceOptions& options) {
    if (!options.database.empty()) {
        return StorageFactory::Open(options.database, 1);
    }
    const fs::path data = ExistingDataDir(options);
    ExistingDatabase(data);
    return OpenStorage(options, data);
}

// Read from standard input, so the token never stands in the command line, which every user of
// the machine can read.
std::string TokenFromInput() {
    std::string token;
    std::getline(std::cin, token);
    token = token.substr(0, token.find_last_not_of(" \t\r") + 1);
    if (token.empty()) {
        throw std::invalid_argument(
            "token --revoke reads the token from standard input: "
            "echo TOKEN | kvo-service token --revoke");
    }
    return token;
}

// The token is shown once; only its hash stays in the data folder.
void Token(const ServiceOptions& options, const std::vector<std::string>& command) {
    if (command.size() == 2) {
        const fs::path file = ExistingDataDir(options) / OperatorTokens::kFileName;
        if (!OperatorTokens::Revoke(file, TokenFromInput())) {
            throw std::runtime_error("no such operator token in " + file.string());
        }
        std::cout << "revoked\n";
        return;
    }
    std::cout << OperatorTokens::Create(ExistingDataDir(options) / OperatorTokens::kFileName)
              << '\n';
}

// The fleet view reads the same database through connections of its own (a few: its queries
// are few and read much).
std::unique_ptr<FleetStore> OpenFleetStore(const ServiceOptions& options, const fs::path& data) {
    constexpr std::string_view kSqlite = "sqlite:";
    const std::string url =
        options.database.empty() ? StorageFactory::DefaultUrl(data) : options.database;
    if (url.starts_with(kSqlite)) {
        return std::make_unique<SqliteFleetStore>(url.substr(kSqlite.size()));
    }
    return std::make_unique<PostgresFleetStore>(url, FleetApi::kQueryThreads,
                                                options.database_timeout);
}

// The SQLite file is copied with SQLite's own backup; a server database has its own tools.
fs::path SqliteDatabase(const ServiceOptions& options, const fs::path& data,
                        const std::string& command) {
    if (!options.database.empty() && !options.database.starts_with("sqlite:")) {
        throw std::runtime_error(command +
                                 " copies an SQLite database; back a PostgreSQL one up with "
                                 "pg_dump and restore it with pg_restore (see kvo-service(8))");
    }
    return options.database.empty()
               ? data / "service.db"
               : fs::path(options.database.substr(std::string_view("sqlite:").size()));
}

// A restore may make the data folder; a backup needs a database to copy.
void Backup(const ServiceOptions& options, const std::vector<std::string>& command) {
    const bool restore = command[0] == "restore";
    const bool own = options.database.empty();
    const fs::path data = !own ? fs::path() : restore ? DataDir(options) : ExistingDataDir(options);
    const fs::path database = SqliteDatabase(options, data, command[0]);
    if (restore) {
        SqliteBackup::Restore(command[2], database);
        std::cout << "restored " << database.string() << " from " << command[2] << '\n';
        return;
    }
    if (own) {
        ExistingDatabase(data);
    }
    SqliteBackup::Save(database, command[2]);
    std::cout << "backed up " << database.string() << " to " << command[2] << '\n';
}

void Prune(Storage& storage, const std::vector<std::string>& command) {
    const auto request = PruneCommand::Parse(command, std::chrono::system_clock::now());
    std::cout << "pruned " << storage.PruneReports(request) << " reports\n";
}

// The file is read and checked before the database is opened, so a file that cannot be imported
// makes nothing; what is wrong with it is said after its name, as a compiler says it.
void Import(const ServiceOptions& options, const std::string& what, const fs::path& file) {
    const std::string text = ReadFile(file);
    const bool tests = what == "tests";
    std::vector<CatalogueTest> test_entries;
    std::vector<ScoreEntry> score_entries;
    try {
        if (tests) {
            test_entries = CatalogueReader::ReadTests(text);
        } else {
            score_entries = CatalogueReader::ReadScores(text);
        }
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(file.string() + ": " + e.what());
    }
    const auto storage = OpenStorage(options, DataDir(options));
    if (tests) {
        storage->ReplaceTests(test_entries);
        std::cout << "imported " << test_entries.size() << " tests\n";
    } else {
        storage->ReplaceScores(score_entries);
        std::cout << "imported " << score_entries.size() << " scores\n";
    }
}

void LoadStarterCatalogue(Storage& storage) {
    if (!storage.CataloguesEmpty()) {
        return;
    }
    storage.ReplaceTests(CatalogueReader::ReadTests(StarterTests()));
    storage.ReplaceScores(CatalogueReader::ReadScores(StarterScores()));
    std::fprintf(stderr, "kvo-service: loaded the starter catalogue\n");
}

void WarnOfMissingPlugins(const fs::path& plugins) {
    std::error_code error;
    if (!fs::is_directory(plugins, error)) {
        std::fprintf(stderr,
                     "kvo-service: warning: the plug-in folder %s is missing; the setup programs "
                     "carry no plug-ins until it holds them (SIGHUP reads it again)\n",
                     plugins.c_str());
        return;
    }
    for (const auto library :
         {ShellSetupBuilder::kNames.analysis_lib, ShellSetupBuilder::kNames.detection_lib}) {
        if (!fs::exists(plugins / library)) {
            std::fprintf(stderr, "kvo-service: warning: no %s in %s\n",
                         std::string(library).c_str(), plugins.c_str());
        }
    }
}

// SIGHUP: the command line and the configuration file are read again and the setup programs are
// built anew from the plug-ins now on disk; connections and requests in flight go on. A bad file
// keeps what runs; an option that only a start can change is named.
void Reload(const std::vector<std::string>& args, ServiceOptions& running,
            const std::vector<SetupPrograms*>& all_setups) {
    try {
        const ServiceOptions fresh = ServiceOptions::Parse(args);
        for (const OptionSpec& spec : ServiceOptions::Table()) {
            if (spec.show(fresh) == spec.show(running)) {
                continue;
            }
            if (spec.reloadable) {
                spec.set(running, spec.show(fresh));
            } else {
                std::fprintf(stderr, "kvo-service: %s changes when the service starts again\n",
                             std::string(spec.name).c_str());
            }
        }
        const fs::path plugins = running.PluginFolder();
        WarnOfMissingPlugins(plugins);
        for (SetupPrograms* setups : all_setups) {
            setups->Reload(plugins);
        }
        std::fprintf(stderr, "kvo-service: reloaded; plug-ins from %s\n", plugins.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvo-service: reload failed, still serving as before: %s\n", e.what());
    }
}

void ReloadTls(ServiceServer& server) {
    try {
        server.ReloadTls();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvo-service: %s; still serving the certificate read before\n",
                     e.what());
    }
}

// Where a person goes next, on standard error (the log) so standard output stays the one
// listening line. A wildcard address is reached on loopback.
void PrintPages(const std::string& host, int port, bool tls, const fs::path& data) {
    std::string shown = host == "0.0.0.0" ? "127.0.0.1" : host == "::" ? "::1" : host;
    if (shown.find(':') != std::string::npos) {
        shown = "[" + shown + "]";
    }
    const std::string site = (tls ? "https://" : "http://") + shown + ":" + std::to_string(port);
    std::fprintf(stderr,
                 "kvo-service: demo page %s%s\n"
                 "kvo-service: fleet view %s%s (sign in with a token from 'kvo-service token "
                 "--data %s')\n",
                 site.c_str(), std::string(DemoSite::kPath).c_str(), site.c_str(),
                 std::string(FleetSite::kPath).c_str(), data.c_str());
}

int Serve(const std::vector<std::string>& args, ServiceOptions options, const fs::path& data) {
    // Blocked here so every thread started later inherits the mask; one thread waits for them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);   // reloads, see Reload, and reopens the request log
    sigaddset(&stop_signals, SIGUSR1);  // reopens the request log; wakes the waiting thread
                                        // when serving ends otherwise
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    const auto storage_owner = OpenStorage(options, data, options.database_timeout);
    Storage& storage = *storage_owner;
    LoadStarterCatalogue(storage);
    const TrendRoller trends(storage);
    const WebhookDelivery webhooks(storage.Outbox(),
                                   WebhookSecrets::LoadOrCreate(data / WebhookSecrets::kFileName),
                                   options.webhooks);
    const MinisignKey key = LoadKey(options, data);
    const fs::path plugins = options.PluginFolder();
    SetupPrograms setups(std::make_unique<ShellSetupBuilder>(), plugins, key);
    SetupPrograms windows_setups(std::make_unique<WindowsSetupBuilder>(), plugins, key);
    SetupPrograms windows_x64_setups(
        std::make_unique<WindowsSetupBuilder>(WindowsSetupBuilder::Arch::kX64), plugins, key);
    WarnOfMissingPlugins(plugins);

    ServiceServer server(storage, setups, options.http);
    const auto fleet_store = OpenFleetStore(options, data);
    FleetApi fleet(*fleet_store, storage, data / OperatorTokens::kFileName, options.max_evaluations,
                   options.trusted_proxy);
    server.SetFleet(fleet);
    server.SetWindowsSetups(windows_setups, windows_x64_setups);
    const int port = server.Bind(options.listen_host, options.listen_port);
    std::cout << "kvo-service listening on " << options.listen_host << ":" << port << std::endl;
    PrintPages(options.listen_host, port, !options.http.tls_cert.empty(), data);

    std::atomic<bool> run_ended = false;
    std::thread stopper([&] {
        int signal_number = 0;
        while (sigwait(&stop_signals, &signal_number) == 0 && !run_ended) {
            if (signal_number == SIGHUP) {
                Reload(args, options, {&setups, &windows_setups, &windows_x64_setups});
                ReloadTls(server);
            } else if (signal_number != SIGUSR1) {
                break;
            }
            server.ReopenLog();
        }
        server.Stop();
    });
    server.Run();
    // Run also returns when listening fails; wake the waiting thread so it can be joined.
    run_ended = true;
    pthread_kill(stopper.native_handle(), SIGUSR1);
    stopper.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << kvo::build::VersionLine("kvo-service");
        return 0;
    }
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << ServiceOptions::Usage();
        return 0;
    }
    if (std::find(args.begin(), args.end(), "--check") != args.end()) {
        return ServiceCheck::Run(args, std::cout, std::cerr);
    }
    try {
        const ServiceOptions options = ServiceOptions::Parse(args);
        DatabasePassword::UseFile(DatabasePassword::FileOr(options.database_password_file));
        const auto& command = options.command;
        if (command.empty()) {
            return Serve(args, options, DataDir(options));
        }
        if (command[0] == "key") {
            if (command.size() == 3) {
                GenerateKey(command[2]);
            } else {
                PrintKey(options);
            }
            return 0;
        }
        if (command[0] == "token") {
            Token(options, command);
            return 0;
        }
        if (command[0] == "backup" || command[0] == "restore") {
            Backup(options, command);
            return 0;
        }
        if (command[0] == "import") {
            Import(options, command[1], command[2]);
            return 0;
        }
        const ReportQuery query =
            command[0] == "reports" ? ReportListing::ParseQuery(command) : ReportQuery();
        const auto storage = OpenExistingStorage(options);
        if (command[0] == "webhook") {
            WebhookCommand::Run(command, storage->Outbox(),
                                ExistingDataDir(options) / WebhookSecrets::kFileName, std::cout);
        } else if (command[0] == "tests") {
            PrintTests(*storage);
        } else if (command[0] == "prune") {
            Prune(*storage, command);
        } else {
            ReportListing::Print(*storage, query, std::cout);
        }
        return 0;
    } catch (const std::invalid_argument& e) {
        std::cerr << "kvo-service: " << e.what() << "; see 'kvo-service --help'\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "kvo-service: " << e.what() << '\n';
        return 1;
    }
}
