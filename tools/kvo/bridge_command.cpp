// kvo bridge install: makes the bridge host known to Chromium. Writes the host manifest where
// Chromium looks for it (per user, in a given user-data folder, or machine-wide), allowing only
// the bridge extension to start the host, and prints the extension's folder and id for loading
// it. Machine-wide, the extension folder is also linked where Debian's Chromium loads unpacked
// extensions for every user.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "allowed_sites.h"
#include "base/install_layout.h"
#include "base/prefix.h"
#include "command.h"
#include "control_host.h"
#include "extension_identity.h"

namespace kvo::tool {

namespace {

namespace fs = std::filesystem;

// Machine-wide places, below the root folder given (normally "/").
constexpr const char* kSystemHosts = "etc/chromium/native-messaging-hosts";
constexpr const char* kSystemExtensions = "usr/share/chromium/extensions";
constexpr const char* kSystemExtensionLink = "kvo-bridge";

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

// A path as seen from inside `root`, the image being set up: "/" for a running machine, or a
// staging folder that becomes "/" once its files are installed.
fs::path InsideRoot(const fs::path& path, const fs::path& root) {
    const fs::path relative = path.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") {
        return path;
    }
    return fs::path("/") / relative;
}

// The link is replaced whole, so a reinstall from another folder moves it. It is relative when
// the extension is inside the root, so the image can be looked at from anywhere.
void LinkExtension(const fs::path& extension, const fs::path& root) {
    const fs::path folder = root / kSystemExtensions;
    fs::create_directories(folder);
    const fs::path link = folder / kSystemExtensionLink;
    const fs::path fresh = folder / (std::string(".") + kSystemExtensionLink + ".new");
    const fs::path inside = InsideRoot(extension, root);
    const fs::path target =
        inside == extension ? extension : inside.lexically_relative(InsideRoot(folder, root));
    fs::remove(fresh);
    fs::create_directory_symlink(target, fresh);
    fs::rename(fresh, link);
    std::cout << "extension link: " << link.string() << "\n";
}

void WriteManifest(const fs::path& hosts, const fs::path& host) {
    fs::create_directories(hosts);
    const nlohmann::json manifest = {
        {"name", kvo::bridge::kHostName},
        {"description", "kvo bridge: lets allowed pages call the kvo control"},
        {"path", host.string()},
        {"type", "stdio"},
        {"allowed_origins", {kvo::bridge::kExtensionOrigin}},
    };
    const fs::path path = hosts / (std::string(kvo::bridge::kHostName) + ".json");
    WriteFile(path, manifest.dump(2) + "\n",
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    std::cout << "host manifest: " << path.string() << "\n";
}

// What a page would lack through this bridge, said when installing for a user: the host serves
// no page while the control is not registered or no site is allowed.
void WarnOfWhatPagesLack() {
    if (!ControlHost::IsRegistered()) {
        std::cerr << "kvo bridge: warning: the control is not registered, so no page can create "
                     "it; register it with 'kvo regsvr'\n";
    }
    if (kvo::bridge::AllowedSites::FromRegistry().Empty()) {
        std::cerr << "kvo bridge: warning: \"AllowedSites\" lists no site, so every page is "
                     "refused; allow one with kvo reg add 'HKLM\\software\\Kelvora' /v "
                     "AllowedSites /t REG_MULTI_SZ /d http://127.0.0.1:8640 /f\n";
    }
}

// Per user, in `user_data` (Chromium's user-data folder); machine-wide (`user_data` null) below
// `root`, where the host runs with each user's own prefix.
int Install(const fs::path* user_data, const fs::path& root) {
    const fs::path bridge = platform::ProgramDir() / "kvo-bridge";
    const fs::path extension = fs::weakly_canonical(platform::ShareDir() / "bridge-extension");
    if (!fs::exists(bridge) || !fs::exists(extension / "manifest.json")) {
        std::cerr << "kvo bridge: kvo-bridge and its extension are not beside this program ("
                  << bridge.string() << ", " << extension.string() << ")\n";
        return 1;
    }
    if (user_data != nullptr) {
        const fs::path hosts = fs::absolute(*user_data) / "NativeMessagingHosts";
        fs::create_directories(hosts);
        WriteManifest(hosts, HostProgram(bridge, hosts));
        WarnOfWhatPagesLack();
    } else {
        WriteManifest(root / kSystemHosts, InsideRoot(bridge, root));
        LinkExtension(extension, root);
    }
    std::cout << "extension: " << extension.string() << "\n"
              << "extension id: " << kvo::bridge::kExtensionId << "\n";
    return 0;
}

int Run(const Arguments& args, const Options&) {
    if (args.empty() || args[0] != "install") {
        throw UsageError("the only operation is install");
    }
    if (args.size() == 1) {
        const fs::path user_data = DefaultUserData();
        return Install(&user_data, "/");
    }
    if (args.size() == 3 && args[1] == "--user-data-dir" && !args[2].empty()) {
        const fs::path user_data = args[2];
        return Install(&user_data, "/");
    }
    if (args[1] == "--system" && (args.size() == 2 || (args.size() == 4 && args[2] == "--root"))) {
        return Install(nullptr,
                       fs::weakly_canonical(fs::absolute(args.size() == 4 ? args[3] : "/")));
    }
    throw UsageError("install takes --user-data-dir DIR, or --system [--root DIR]");
}

const CommandRegistration kRegistration({
    "bridge",
    "bridge install [--user-data-dir DIR]\nbridge install --system [--root DIR]",
    "make the browser bridge host known to Chromium and print the extension to load",
    Run,
});

}  // namespace

}  // namespace kvo::tool
