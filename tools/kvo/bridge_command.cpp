// kvo bridge install: makes the bridge host known to Chromium. Writes the host manifest where
// Chromium looks for it (per user, or in a given user-data folder), allowing only the bridge
// extension to start the host, and prints the extension's folder and id for loading it.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "base/prefix.h"
#include "command.h"
#include "extension_identity.h"

namespace kvo::tool {

namespace {

namespace fs = std::filesystem;

fs::path OwnFolder() {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        throw std::runtime_error("cannot find the kvo program's own folder");
    }
    return fs::path(std::string(path, static_cast<std::size_t>(length))).parent_path();
}

// Chromium's own user-data folder when none is given.
fs::path DefaultUserData() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != '\0') {
        return fs::path(config) / "chromium";
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        throw std::runtime_error("HOME is not set; give --user-data-dir");
    }
    return fs::path(home) / ".config" / "chromium";
}

std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

void WriteFile(const fs::path& path, const std::string& text, fs::perms mode) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
    fs::permissions(path, mode);
}

// Chromium starts the host with its own environment, so a host for a prefix other than the
// default one is started through a wrapper that names the prefix.
fs::path HostProgram(const fs::path& bridge, const fs::path& hosts) {
    const char* prefix = std::getenv("KVO_PREFIX");
    if (prefix == nullptr || *prefix == '\0') {
        return bridge;
    }
    fs::path wrapper = hosts / (std::string(kvo::bridge::kHostName) + ".sh");
    WriteFile(wrapper,
              "#!/bin/sh\n"
              "# Written by kvo bridge install: the bridge host for the prefix below.\n"
              "KVO_PREFIX=" +
                  ShellQuoted(fs::absolute(platform::PrefixDir()).string()) +
                  "\nexport KVO_PREFIX\nexec " + ShellQuoted(bridge.string()) + " \"$@\"\n",
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec);
    return wrapper;
}

int Install(const fs::path& userData) {
    const fs::path own = OwnFolder();
    const fs::path bridge = own / "kvo-bridge";
    const fs::path extension =
        fs::weakly_canonical(own / ".." / "share" / "kvo" / "bridge-extension");
    if (!fs::exists(bridge) || !fs::exists(extension / "manifest.json")) {
        std::cerr << "kvo bridge: kvo-bridge and its extension are not beside this program ("
                  << bridge.string() << ", " << extension.string() << ")\n";
        return 1;
    }
    const fs::path hosts = fs::absolute(userData) / "NativeMessagingHosts";
    fs::create_directories(hosts);
    const nlohmann::json manifest = {
        {"name", kvo::bridge::kHostName},
        {"description", "kvo bridge: lets allowed pages call the kvo control"},
        {"path", HostProgram(bridge, hosts).string()},
        {"type", "stdio"},
        {"allowed_origins", {kvo::bridge::kExtensionOrigin}},
    };
    const fs::path manifestPath = hosts / (std::string(kvo::bridge::kHostName) + ".json");
    WriteFile(manifestPath, manifest.dump(2) + "\n",
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    std::cout << "host manifest: " << manifestPath.string() << "\n"
              << "extension: " << extension.string() << "\n"
              << "extension id: " << kvo::bridge::kExtensionId << "\n";
    return 0;
}

int Run(const Arguments& args, const Options&) {
    if (args.empty() || args[0] != "install") {
        throw UsageError("the only operation is install");
    }
    if (args.size() == 1) {
        return Install(DefaultUserData());
    }
    if (args.size() == 3 && args[1] == "--user-data-dir" && !args[2].empty()) {
        return Install(args[2]);
    }
    throw UsageError("install takes only --user-data-dir DIR");
}

const CommandRegistration kRegistration({
    "bridge",
    "bridge install [--user-data-dir DIR]",
    "make the browser bridge host known to Chromium and print the extension to load",
    Run,
});

}  // namespace

}  // namespace kvo::tool
