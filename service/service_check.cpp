/*
 * Goes through the configuration, TLS files, data folder, database, signing key and plug-ins and
 * reports what it finds. Run parses the options, then calls the steps in order; each adds lines
 * through Found or Problem instead of ending the run, so one run can show several problems. The
 * lines are printed at the end, findings first, and a single problem makes the result 1.
 * DataFolder's answer feeds Database, which must know whether the folder is there.
 */
#include "service_check.h"

#include <unistd.h>

#include <exception>
#include <system_error>

#include "base/file_bytes.h"
#include "database_password.h"
#include "http/tls_context.h"
#include "minisign_key.h"
#include "plugin_version.h"
#include "shell_setup_builder.h"
#include "storage_factory.h"

namespace kvo::service {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSqlite = "sqlite:";

bool Exists(const fs::path& path) {
    // The error overload returns false rather than throwing, so a path that can't be examined also
    // counts as absent.
    std::error_code error;
    return fs::exists(path, error);
}

// A count of 1 gives "1 problem"; 0 and 2 take the plural.
std::string Counted(std::size_t count, const std::string& one) {
    return std::to_string(count) + " " + one + (count == 1 ? "" : "s");
}

}  // namespace

int ServiceCheck::Run(const std::vector<std::string>& args, std::ostream& found,
                      std::ostream& problems) {
    ServiceOptions options;
    try {
        options = ServiceOptions::Parse(args);
    } catch (const std::exception& e) {
        // Without options none of the steps can run, so this counts as the one problem.
        problems << "kvo-service: " << e.what() << "\nkvo-service: the check found 1 problem\n";
        return 1;
    }
    ServiceCheck check(options);
    check.Configuration();
    check.Tls();
    const fs::path data = options.DataFolder();
    const bool data_exists = check.DataFolder(data);
    check.Database(data, data_exists);
    check.Key(data);
    check.Plugins();
    for (const std::string& line : check.found_) {
        found << "kvo-service: " << line << '\n';
    }
    for (const std::string& line : check.problems_) {
        problems << "kvo-service: " << line << '\n';
    }
    if (!check.problems_.empty()) {
        problems << "kvo-service: the check found " << Counted(check.problems_.size(), "problem")
                 << '\n';
        return 1;
    }
    found << "kvo-service: the check found no problem\n";
    return 0;
}

void ServiceCheck::Tls() {
    const HttpSettings& http = options_.http;
    // Without a certificate no TLS is configured, and the check adds no line about it.
    if (http.tls_cert.empty()) {
        return;
    }
    try {
        // The result is dropped; only whether loading throws counts here.
        TlsContext::Load(http.tls_cert, http.tls_key);
        Found("tls: " + http.tls_cert.string() + " with " + http.tls_key.string());
    } catch (const std::exception& e) {
        Problem(e.what());
    }
}

void ServiceCheck::Configuration() {
    // Run gets here only after Parse succeeded, so a named file has been accepted by then.
    Found(options_.config_file.empty()
              ? "configuration: no file, the built-in defaults"
              : "configuration: " + options_.config_file.string() + " reads");
    for (const OptionSpec& spec : ServiceOptions::Table()) {
        if (spec.name == "listen") {
            Found("listen: " + spec.show(options_));
        }
    }
}

bool ServiceCheck::DataFolder(const fs::path& data) {
    std::error_code error;
    if (!fs::exists(data, error)) {
        Found("data folder: " + data.string() + " (none yet; made on the first start)");
        return false;
    }
    if (!fs::is_directory(data, error)) {
        Problem("the data folder " + data.string() + " is no folder");
        return false;
    }
    // access tests the real user id. A refusal still ends in true, since the folder exists and a
    // database in it can be looked at.
    if (access(data.c_str(), W_OK) != 0) {
        Problem("the data folder " + data.string() + " is not writable by this user");
    } else {
        Found("data folder: " + data.string());
    }
    return true;
}

// The URI is never shown: it may hold a password.
void ServiceCheck::Database(const fs::path& data, bool data_exists) {
    try {
        // Comes before the storage is opened, as a database that needs the password can't be
        // reached without it; a failure ends this step.
        DatabasePassword::UseFile(DatabasePassword::FileOr(options_.database_password_file));
    } catch (const std::exception& e) {
        Problem(e.what());
        return;
    }
    const std::string url =
        options_.database.empty() ? StorageFactory::DefaultUrl(data) : options_.database;
    const bool sqlite = url.starts_with(kSqlite);
    const std::string shown = sqlite ? url : "PostgreSQL";
    // The prefix is cut off to get the path: "sqlite:/data/kvo.db" is looked up as "/data/kvo.db".
    // Returning here means an absent database is reported without being opened.
    if (sqlite && (!data_exists || !Exists(url.substr(kSqlite.size())))) {
        Found("database: " + shown + " (none yet; made on the first start)");
        return;
    }
    try {
        const auto storage = StorageFactory::Open(url, 1);
        storage->Ping();
        Found("database: " + shown + ", " + Counted(storage->Tests().size(), "catalogue test"));
    } catch (const std::exception& e) {
        Problem("the database " + shown + " cannot be used: " + e.what());
    }
}

void ServiceCheck::Key(const fs::path& data) {
    const fs::path file = options_.KeyFileIn(data);
    if (!Exists(file)) {
        // A key file named in the options must exist already, while the default one may still be
        // made later.
        if (options_.key_file.empty()) {
            Found("signing key: " + file.string() + " (none yet; made on the first start)");
        } else {
            Problem("no signing key " + file.string());
        }
        return;
    }
    try {
        // The file was there a moment ago, so this call is reached to load a key, not to create
        // one.
        Found("signing key: " + file.string() + ", " +
              MinisignKey::LoadOrCreate(file).PublicKeyLine());
    } catch (const std::exception& e) {
        Problem("the signing key " + file.string() + " cannot be read: " + e.what());
    }
}

void ServiceCheck::Plugins() {
    const fs::path folder = options_.PluginFolder();
    for (const std::string_view library :
         {ShellSetupBuilder::kNames.analysis_lib, ShellSetupBuilder::kNames.detection_lib}) {
        const fs::path file = folder / library;
        const std::optional<std::string> image = platform::ReadFileBytes(file);
        if (!image) {
            Problem("no plug-in " + file.string() + ": the setup programs would carry none");
            // Goes on with the next library, so one run reports both plug-ins when both are
            // missing.
            continue;
        }
        const std::string version = PluginVersion::FromImage(*image);
        if (version.empty()) {
            Problem("the plug-in " + file.string() + " has no version stamp");
        } else {
            Found("plug-in: " + file.string() + " " + version);
        }
    }
}

}  // namespace kvo::service
