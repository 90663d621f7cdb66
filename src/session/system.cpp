#include "session/system.h"

#include <algorithm>
#include <string_view>

#include "base/ascii.h"
#include "foundation/error.h"
#include "foundation/log.h"
#include "foundation/portable.h"
#include "guid/combaseapi.h"
#include "guid/guid_text.h"
#include "plugins/analysis_library.h"
#include "plugins/detection_library.h"
#include "registry/winreg.h"
#include "session/configuration.h"
#include "session/download.h"
#include "session/library_version.h"
#include "session/registry_text.h"
#include "session/service_hosts.h"
#include "session/session_limits.h"
#include "session/setup.h"
#include "text_escape.h"

namespace kvo {

namespace {

// Made by the first Instance() and deleted in ResetForTesting, whose delete also releases the
// plug-in loaders through the destructor.
System* instance = nullptr;

constexpr const char* kConfigurationPath = "/audio/config/config_ind.xml";

// One plug-in's settings, and how to load and configure it.
struct PluginSettings {
    const char* path;
    const char* version;
    const char* setup;
    bool (*is_loaded)();
    void (*load_and_configure)(const std::string& path, const std::string& config);
};

constexpr PluginSettings kAnalysis{"analysis_lib_path", "analysis_lib_version",
                                   "analysis_lib_setup",
                                   [] { return AnalysisLibrary::Instance().IsLoaded(); },
                                   [](const std::string& path, const std::string& config) {
                                       AnalysisLibrary::Instance().Load(path);
                                       AnalysisLibrary::Instance().SetConfig(config);
                                   }};

constexpr PluginSettings kDetection{"detection_lib_path", "detection_lib_version",
                                    "detection_lib_setup",
                                    [] { return DetectionLibrary::Instance().IsLoaded(); },
                                    [](const std::string& path, const std::string& config) {
                                        DetectionLibrary::Instance().Load(path);
                                        DetectionLibrary::Instance().SetConfig(config);
                                    }};

constexpr const PluginSettings* kPlugins[] = {&kAnalysis, &kDetection};

// GUIDs and registry identifiers as the settings keep them: no braces or dashes, lower case.
std::string NormalizedId(std::string id) {
    // "{1A2B-3C4D}" becomes "1a2b3c4d"; a full GUID becomes 32 characters.
    std::erase_if(id, [](char c) { return c == '{' || c == '}' || c == '-'; });
    return platform::ascii::Lowered(std::move(id));
}

std::string NewSessionId() {
    GUID guid{};
    if (CoCreateGuid(&guid) < 0) {
        throw Error("Can't create a session identifier.");
    }
    return NormalizedId(platform::guid::GuidToString(guid));
}

std::string SetupAddress(const char* location_key) {
    Configuration& settings = Configuration::Instance();
    return settings.Get("setup_url") + "/" + settings.Get(location_key);
}

// An update that cannot be fetched leaves the plug-in as it is, as a failing setup program does.
void UpdateAndLoad(const PluginSettings& plugin) {
    Configuration& settings = Configuration::Instance();
    std::string path = settings.Get(plugin.path);
    if (!IsLibraryCurrent(path, settings.Get(plugin.version))) {
        KVO_LOG(logging::kTrace) << "Updating library: " << path;
        std::string address = SetupAddress(plugin.setup);
        KVO_LOG(logging::kTrace) << "URL: " << address;
        try {
            Setup(address).Run();
        } catch (const std::exception& error) {
            KVO_LOG(logging::kErr) << "Caught exception: " << error.what();
        }
    }
    plugin.load_and_configure(path, settings.WriteXML());
}

}  // namespace

System& System::Instance() {
    if (instance == nullptr) {
        instance = new System;
    }
    return *instance;
}

void System::ResetForTesting() {
    delete instance;
    instance = nullptr;
}

System::~System() {
    AnalysisLibrary::Release();
    DetectionLibrary::Release();
}

void System::Initialize(const std::string& configuration_id) {
    auto scope = logging::Scope::Open("kvo::System::Initialize");
    SessionLimits::Startup bound;
    configuration_id_ = configuration_id;
    InitConfiguration();
    if (!IsGoodConfiguration()) {
        RunConfigurationSetup();
        if (!IsGoodConfiguration()) {
            throw Error("Bad system configuration.");
        }
    }
    UpdateConfiguration();
    InitLibraries();
    // While a plug-in is missing the start-up is not done, and the next request tries again.
    initialized_ = std::all_of(std::begin(kPlugins), std::end(kPlugins),
                               [](const PluginSettings* plugin) { return plugin->is_loaded(); });
}

void System::InitConfiguration() {
    auto scope = logging::Scope::Open("kvo::System::InitConfiguratation");
    std::string location = ConfigurationHost() + kConfigurationPath + kConfigurationQuery;
    KVO_LOG(logging::kTrace) << "Attempting to download System Configuration file: " << location;
    std::string document = Download(location, SessionLimits::Document(), ErrorStatus::kFails);
    KVO_LOG(logging::kTrace) << "Downloaded " << document.size() << " bytes.";
    logging::Dump("Config Buffer", document);
    Configuration::Instance().ReadXML(document);
}

// Asks for the values UpdateConfiguration cannot do without, AppDir and LibDir. The "run" value is
// left out because its absence only causes a warning there. The key is tested first, so a missing
// key ends the check before any value is read.
bool System::IsGoodConfiguration() {
    auto scope = logging::Scope::Open("kvo::System::IsGoodConfiguration");
    return RegistryKeyExists(kInstallationKey) && RegistryValueExists(kInstallationKey, "AppDir") &&
           RegistryValueExists(kInstallationKey, "LibDir");
}

void System::RunConfigurationSetup() {
    auto scope = logging::Scope::Open("kvo::System::RunConfigurationSetup");
    KVO_LOG(logging::kTrace) << "Downloading and running the Configuration Setup.";
    Setup(SetupAddress("configuration_setup")).Run();
}

void System::UpdateConfiguration() {
    auto scope = logging::Scope::Open("kvo::System::UpdateConfiguration");
    HKEY key = nullptr;
    if (RegOpenKeyExA(InstallationRoot(), kInstallationKey, 0, kInstallationAccess, &key) !=
        ERROR_SUCCESS) {
        KVO_LOG(logging::kErr) << "Missing reg key: " << kInstallationKey;
        throw Error("Missing registry key.");
    }
    // The key is closed on every way out, the raising ones included.
    struct KeyCloser {
        HKEY key;
        ~KeyCloser() { RegCloseKey(key); }
    } closer{key};

    Configuration& settings = Configuration::Instance();
    std::optional<std::string> app_dir = ReadRegistryText(key, "AppDir");
    if (!app_dir) {
        KVO_LOG(logging::kErr) << "App value missing: AppDir";
        throw Error("Application path registry value missing.");
    }
    settings.Set("app_dir", *app_dir);

    if (std::optional<std::string> computer = ReadRegistryText(key, "run")) {
        settings.Set("computer_id", NormalizedId(*computer));
    } else {
        KVO_LOG(logging::kWarn) << "Computer ID missing";
    }

    if (!settings.Has("session_id")) {
        settings.Set("session_id", NewSessionId());
    }

    std::optional<std::string> lib_dir = ReadRegistryText(key, "LibDir");
    if (!lib_dir) {
        KVO_LOG(logging::kErr) << "Library value missing: LibDir";
        throw Error("Library path registry value missing.");
    }
    settings.Set("lib_dir", *lib_dir + kPluginFolder);

    std::string analysis_path = settings.Get("lib_dir") + "\\" + settings.Get("analysis_lib");
    settings.Set("analysis_lib_path", analysis_path);
    std::string detection_path = settings.Get("lib_dir") + "\\" + settings.Get("detection_lib");
    settings.Set("detection_lib_path", detection_path);
}

void System::InitLibraries() {
    auto scope = logging::Scope::Open("kvo::System::InitLibraries");
    // Each plug-in on its own: one that fails leaves the other to be brought up; one loaded by
    // an earlier attempt stays as it is.
    for (const PluginSettings* plugin : kPlugins) {
        if (plugin->is_loaded()) {
            continue;
        }
        try {
            UpdateAndLoad(*plugin);
        } catch (const std::exception& error) {
            KVO_LOG(logging::kErr) << "Caught exception: " << error.what();
        }
    }
}

const std::string& System::WriteSessionXML() {
    // Static, so the returned reference stays valid after the call. It is cleared before the
    // lookups that can raise, so a failed call leaves it empty rather than holding the previous
    // document.
    static std::string document;
    document.clear();
    Configuration& settings = Configuration::Instance();
    const std::string& session_id = settings.Get("session_id");
    const std::string& computer_id = settings.Get("computer_id");
    // The identifiers may come from the downloaded document, so they are escaped like every
    // other text this system writes into a document.
    document += "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    document += "<session><session_id>";
    AppendXmlText(document, session_id);
    document += "</session_id><computer_id>";
    AppendXmlText(document, computer_id);
    document += "</computer_id><application>tolm_ob</application></session>";
    return document;
}

bool System::RegistryKeyExists(const std::string& key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExA(InstallationRoot(), key.c_str(), 0, kInstallationAccess, &handle) !=
        ERROR_SUCCESS) {
        KVO_LOG(logging::kTrace) << "Registry key not found: " << key;
        return false;
    }
    RegCloseKey(handle);
    return true;
}

bool System::RegistryValueExists(const std::string& key, const std::string& value) {
    HKEY handle = nullptr;
    if (RegOpenKeyExA(InstallationRoot(), key.c_str(), 0, kInstallationAccess, &handle) !=
        ERROR_SUCCESS) {
        KVO_LOG(logging::kTrace) << "Registry key not found: " << key;
        return false;
    }
    // Good only when the value reads as the start-up will read it: a text stored without its
    // terminating NUL exists but cannot be read, and must send the start-up to the setup.
    bool readable = ReadRegistryText(handle, value.c_str()).has_value();
    RegCloseKey(handle);
    if (!readable) {
        KVO_LOG(logging::kTrace) << "Registry value not found: " << key << "//" << value;
        return false;
    }
    return true;
}

}  // namespace kvo
