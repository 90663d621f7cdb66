// kvo bridge install: makes the bridge host known to Chromium, Firefox or both. Writes the host
// manifest where each browser looks for it (per user, in a given folder, or machine-wide), allowing
// only the bridge extension to start the host, and prints the extension's folder and id for
// loading it. Machine-wide, the extension folder is also linked where the browser loads extensions
// for every user.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "allowed_sites.h"
#include "base/install_layout.h"
#include "base/prefix.h"
#include "command.h"
#include "control_host.h"
#include "extension_identity.h"

namespace kvo::tool {

namespace {

namespace fs = std::filesystem;

// Where one browser looks for host manifests and extensions, and how its manifest names the
// extension. Machine-wide places are below the root folder given (normally "/").
struct Browser {
    const char* name;
    const char* userFolder;  // below HOME, or XDG_CONFIG_HOME when configRelative
    bool configRelative;
    const char* userHosts;  // below the user's folder
    const char* systemHosts;
    const char* systemExtensions;
    const char* extensionLink;    // the link's name in systemExtensions
    const char* extensionFolder;  // beside the programs, in the share folder
    const char* allowedKey;
    const char* allowed;
    const char* extensionId;
};

constexpr Browser kChromium = {
    "chromium",
    "chromium",
    true,
    "NativeMessagingHosts",
    "etc/chromium/native-messaging-hosts",
    "usr/share/chromium/extensions",
    "kvo-bridge",
    "bridge-extension",
    "allowed_origins",
    kvo::bridge::kExtensionOrigin,
    kvo::bridge::kExtensionId,
};

// Firefox's application id names its system-wide extension folder.
constexpr Browser kFirefox = {
    "firefox",
    ".mozilla",
    false,
    "native-messaging-hosts",
    "usr/lib/mozilla/native-messaging-hosts",
    "usr/share/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}",
    kvo::bridge::kFirefoxExtensionId,
    "bridge-extension-firefox",
    "allowed_extensions",
    kvo::bridge::kFirefoxExtensionId,
    kvo::bridge::kFirefoxExtensionId,
};

// The browser's own user folder when none is given: ~/.config/chromium, ~/.mozilla.
fs::path DefaultUserFolder(const Browser& browser) {
    if (const char* config = std::getenv("XDG_CONFIG_HOME");
        browser.configRelative && config != nullptr && *config != '\0') {
        return fs::path(config) / browser.userFolder;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        throw std::runtime_error("HOME is not set; give --user-data-dir");
    }
    return browser.configRelative ? fs::path(home) / ".config" / browser.userFolder
                                  : fs::path(home) / browser.userFolder;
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
void LinkExtension(const Browser& browser, const fs::path& extension, const fs::path& root) {
    const fs::path folder = root / browser.systemExtensions;
    fs::create_directories(folder);
    const fs::path link = folder / browser.extensionLink;
    const fs::path fresh = folder / (std::string(".") + browser.extensionLink + ".new");
    const fs::path inside = InsideRoot(extension, root);
    const fs::path target =
        inside == extension ? extension : inside.lexically_relative(InsideRoot(folder, root));
    fs::remove(fresh);
    fs::create_directory_symlink(target, fresh);
    fs::rename(fresh, link);
    std::cout << "extension link: " << link.string() << "\n";
}

void WriteManifest(const Browser& browser, const fs::path& hosts, const fs::path& host) {
    fs::create_directories(hosts);
    const nlohmann::json manifest = {
        {"name", kvo::bridge::kHostName},
        {"description", "kvo bridge: lets allowed pages call the kvo control"},
        {"path", host.string()},
        {"type", "stdio"},
        {browser.allowedKey, {browser.allowed}},
    };
    const fs::path path = hosts / (std::string(kvo::bridge::kHostName) + ".json");
    WriteFile(path, manifest.dump(2) + "\n",
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    std::cout << "host manifest: " << path.string() << "\n";
}

// What a page would lack through this bridge, said when installing for a user: the host serves
// no page while the control is not registered, or no site is allowed and none may be asked about.
void WarnOfWhatPagesLack() {
    if (!ControlHost::IsRegistered()) {
        std::cerr << "kvo bridge: warning: the control is not registered, so no page can create "
                     "it; register it with 'kvo regsvr'\n";
    }
    if (kvo::bridge::AllowedSites::FromRegistry().Empty() &&
        !kvo::bridge::AllowedSites::PromptsFromRegistry()) {
        std::cerr << "kvo bridge: warning: \"AllowedSites\" lists no site and \"PromptSites\" "
                     "is \"0\", so every page is refused; allow one with kvo reg add "
                     "'HKLM\\software\\Kelvora' /v AllowedSites /t REG_MULTI_SZ /d "
                     "http://127.0.0.1:8640 /f\n";
    }
}

// Per user, in `user_folder` (the browser's user folder); machine-wide (`user_folder` null) below
// `root`, where the host runs with each user's own prefix.
int Install(const Browser& browser, const fs::path* user_folder, const fs::path& root) {
    const fs::path bridge = platform::ProgramDir() / "kvo-bridge";
    const fs::path extension = fs::weakly_canonical(platform::ShareDir() / browser.extensionFolder);
    if (!fs::exists(bridge) || !fs::exists(extension / "manifest.json")) {
        std::cerr << "kvo bridge: kvo-bridge and its extension are not beside this program ("
                  << bridge.string() << ", " << extension.string() << ")\n";
        return 1;
    }
    if (user_folder != nullptr) {
        const fs::path hosts = fs::absolute(*user_folder) / browser.userHosts;
        fs::create_directories(hosts);
        WriteManifest(browser, hosts, HostProgram(bridge, hosts));
    } else {
        WriteManifest(browser, root / browser.systemHosts, InsideRoot(bridge, root));
        LinkExtension(browser, extension, root);
    }
    std::cout << "extension: " << extension.string() << "\n"
              << "extension id: " << browser.extensionId << "\n";
    return 0;
}

struct InstallRequest {
    std::vector<const Browser*> browsers = {&kChromium};
    std::optional<fs::path> userFolder;
    bool system = false;
    std::optional<fs::path> root;
};

std::vector<const Browser*> BrowsersNamed(const std::string& name) {
    if (name == "chromium") {
        return {&kChromium};
    }
    if (name == "firefox") {
        return {&kFirefox};
    }
    if (name == "all") {
        return {&kChromium, &kFirefox};
    }
    throw UsageError("--browser takes chromium, firefox or all, not '" + name + "'");
}

InstallRequest ParseInstall(const Arguments& args) {
    InstallRequest request;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--system") {
            request.system = true;
            continue;
        }
        if (option != "--browser" && option != "--user-data-dir" && option != "--root") {
            throw UsageError(
                "install takes --browser, --user-data-dir, --system and --root, not '" + option +
                "'");
        }
        if (i + 1 == args.size() || args[i + 1].empty()) {
            throw UsageError(option + " needs a value");
        }
        const std::string& value = args[++i];
        if (option == "--browser") {
            request.browsers = BrowsersNamed(value);
        } else if (option == "--user-data-dir") {
            request.userFolder = value;
        } else {
            request.root = value;
        }
    }
    if (request.system && request.userFolder) {
        throw UsageError("--user-data-dir is a user's folder; --system writes for every user");
    }
    if (!request.system && request.root) {
        throw UsageError("--root goes with --system");
    }
    if (request.userFolder && request.browsers.size() > 1) {
        throw UsageError("--user-data-dir names one browser's folder; give --browser too");
    }
    return request;
}

int Run(const Arguments& args, const Options&) {
    if (args.empty() || args[0] != "install") {
        throw UsageError("the only operation is install");
    }
    const InstallRequest request = ParseInstall(args);
    const fs::path root = fs::weakly_canonical(fs::absolute(request.root.value_or("/")));
    for (const Browser* browser : request.browsers) {
        int status = 0;
        if (request.system) {
            status = Install(*browser, nullptr, root);
        } else {
            const fs::path folder = request.userFolder.value_or(DefaultUserFolder(*browser));
            status = Install(*browser, &folder, root);
        }
        if (status != 0) {
            return status;
        }
    }
    if (!request.system) {
        WarnOfWhatPagesLack();
    }
    return 0;
}

const CommandRegistration kRegistration({
    "bridge",
    "bridge install [--browser chromium|firefox|all] [--user-data-dir DIR]\n"
    "bridge install --system [--browser chromium|firefox|all] [--root DIR]",
    "make the browser bridge host known to Chromium or Firefox and print the extension to load",
    Run,
});

}  // namespace

}  // namespace kvo::tool
