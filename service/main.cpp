// kvo-service: the web service the control talks to. See service/README.md.
#include <signal.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "base/prefix.h"
#include "catalogue_reader.h"
#include "minisign_key.h"
#include "service_options.h"
#include "service_server.h"
#include "setup_programs.h"
#include "sqlite_storage.h"
#include "starter_catalogue.h"

namespace fs = std::filesystem;
using namespace kvo::service;

namespace {

fs::path DataDir(const ServiceOptions& options) {
    fs::path dir =
        options.data_dir.empty() ? fs::path(platform::PrefixDir()) / "service" : options.data_dir;
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    return dir;
}

fs::path PluginDir(const ServiceOptions& options) {
    if (!options.plugin_dir.empty())
        return options.plugin_dir;
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "lib";
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("Can't read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

MinisignKey LoadKey(const fs::path& data) {
    MinisignKey key = MinisignKey::LoadOrCreate(data / "setup.key");
    std::ofstream(data / "setup.pub") << key.PublicKeyFile();
    return key;
}

void Import(SqliteStorage& storage, const std::string& what, const fs::path& file) {
    const std::string text = ReadFile(file);
    if (what == "tests") {
        const auto tests = CatalogueReader::ReadTests(text);
        storage.ReplaceTests(tests);
        std::cout << "imported " << tests.size() << " tests\n";
    } else {
        const auto scores = CatalogueReader::ReadScores(text);
        storage.ReplaceScores(scores);
        std::cout << "imported " << scores.size() << " scores\n";
    }
}

nlohmann::json ReportJson(const StoredReport& stored) {
    const Report& r = stored.report;
    nlohmann::json line = {{"id", stored.id},
                           {"type", std::string(1, r.type)},
                           {"received", stored.received},
                           {"session_id", r.session_id}};
    if (r.type == 's') {
        line["computer_id"] = r.computer_id;
        line["application"] = r.application;
    } else if (r.type == 'i') {
        line["computer_id"] = r.computer_id;
        auto& records = line["records"] = nlohmann::json::array();
        for (const auto& g : r.records) {
            records.push_back({{"id", g.id},
                               {"index", g.index},
                               {"score", g.score},
                               {"cid", g.cid},
                               {"value", g.value}});
        }
    } else if (r.type == 't') {
        line["test_id"] = r.test_id;
        auto& summary = line["summary"] = nlohmann::json::object();
        for (const auto& s : r.summary)
            summary[s.level] = {{"score", s.score}, {"result", s.result}};
        auto& items = line["items"] = nlohmann::json::array();
        for (const auto& item : r.items) {
            nlohmann::json levels = nlohmann::json::object();
            for (const auto& l : item.levels) {
                levels[l.level] = {{"description", l.description},
                                   {"score", l.score},
                                   {"result", l.result},
                                   {"analysis", l.analysis}};
            }
            items.push_back({{"id", item.id},
                             {"name", item.name},
                             {"value", item.value},
                             {"requirement", levels}});
        }
    }
    line["document"] = r.document;
    return line;
}

void PrintReports(SqliteStorage& storage) {
    for (const auto& stored : storage.Reports()) {
        std::cout << ReportJson(stored).dump(-1, ' ', false,
                                             nlohmann::json::error_handler_t::replace)
                  << '\n';
    }
}

void LoadStarterCatalogue(SqliteStorage& storage) {
    if (!storage.CataloguesEmpty())
        return;
    storage.ReplaceTests(CatalogueReader::ReadTests(StarterTests()));
    storage.ReplaceScores(CatalogueReader::ReadScores(StarterScores()));
    std::fprintf(stderr, "kvo-service: loaded the starter catalogue\n");
}

int Serve(const ServiceOptions& options, const fs::path& data) {
    // Blocked here so every thread started later inherits the mask; one thread waits for them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGUSR1);  // wakes the waiting thread when serving ends otherwise
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    SqliteStorage storage(data / "service.db");
    LoadStarterCatalogue(storage);
    const MinisignKey key = LoadKey(data);
    const fs::path plugins = PluginDir(options);
    const SetupPrograms setups(plugins, key);
    for (const auto library : {SetupPrograms::kAnalysisLib, SetupPrograms::kDetectionLib}) {
        if (!fs::exists(plugins / library)) {
            std::fprintf(stderr, "kvo-service: warning: no %s in %s\n",
                         std::string(library).c_str(), plugins.c_str());
        }
    }

    ServiceServer server(storage, setups, options.http);
    const int port = server.Bind(options.listen_host, options.listen_port);
    std::cout << "kvo-service listening on " << options.listen_host << ":" << port << std::endl;

    std::thread stopper([&] {
        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
        server.Stop();
    });
    server.Run();
    // Run also returns when listening fails; wake the waiting thread so it can be joined.
    pthread_kill(stopper.native_handle(), SIGUSR1);
    stopper.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << ServiceOptions::Usage();
        return 0;
    }
    try {
        const ServiceOptions options = ServiceOptions::Parse(args);
        const fs::path data = DataDir(options);
        const auto& command = options.command;
        if (command.empty())
            return Serve(options, data);
        if (command[0] == "key") {
            std::cout << LoadKey(data).PublicKeyLine() << '\n';
            return 0;
        }
        SqliteStorage storage(data / "service.db");
        if (command[0] == "import") {
            Import(storage, command[1], command[2]);
        } else {
            PrintReports(storage);
        }
        return 0;
    } catch (const std::invalid_argument& e) {
        std::cerr << "kvo-service: " << e.what() << '\n' << ServiceOptions::Usage();
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "kvo-service: " << e.what() << '\n';
        return 1;
    }
}
