/*
 * Keeps one DetectionLibrary, created on first use, that moves between an unloaded and a loaded
 * state. Load enters the loaded state by storing the module handle and export addresses; SetConfig
 * and GetSystem then call through those addresses and raise an error while they are null. Unload
 * goes back without deleting the object, so a later Load may take a different path.
 */
#include "plugins/detection_library.h"

#include "foundation/error.h"
#include "foundation/log.h"
#include "foundation/portable.h"
#include "kvo/plugin.h"
#include "plugins/plugin_loading.h"

namespace kvo {

namespace {

DetectionLibrary* instance = nullptr;

using plugin_loading::Fail;

}  // namespace

DetectionLibrary& DetectionLibrary::Instance() {
    if (instance == nullptr) {
        instance = new DetectionLibrary;
    }
    return *instance;
}

void DetectionLibrary::Release() {
    delete instance;
}

DetectionLibrary::DetectionLibrary() {
    // The class gives its handle and addresses no initial values, so Init must run before Load or
    // Unload tests module_.
    Init();
}

DetectionLibrary::~DetectionLibrary() {
    Unload();
    module_ = nullptr;
    get_config_ = set_config_ = get_system_ = nullptr;
    // Clearing the shared pointer lets the next Instance() build a new object instead of returning
    // a deleted one.
    if (instance == this) {
        instance = nullptr;
    }
}

void DetectionLibrary::Init() {
    auto scope = logging::Scope::Open("kvo::DetectionLibrary::Init");
    module_ = nullptr;
    get_config_ = set_config_ = get_system_ = nullptr;
}

void DetectionLibrary::Load(const std::string& path) {
    auto scope = logging::Scope::Open("kvo::DetectionLibrary::Load");
    if (module_ != nullptr) {
        return;
    }
    module_ = plugin_loading::LoadModule(path);
    get_config_ = GetProcAddress(module_, "GetConfig");
    set_config_ = GetProcAddress(module_, "SetConfig");
    get_system_ = GetProcAddress(module_, "GetSystem");
}

void DetectionLibrary::SetConfig(const std::string& config) {
    auto scope = logging::Scope::Open("kvo::DetectionLibrary::SetConfig");
    KVO_LOG(logging::kDump) << "config = " << config;
    if (set_config_ == nullptr) {
        throw Error("Couldn't call SetConfig.");
    }
    auto set_config = ExportAs<KvoSetConfigFunction>(set_config_);
    if (set_config(config.c_str()) != 0) {
        Fail("Couldn't set the configuration.");
    }
}

std::string DetectionLibrary::GetSystem(const std::string& filter) {
    return plugin_loading::CallForText(get_system_, filter, "Method GetSystem isn't defined.",
                                       "System values are in error.");
}

void DetectionLibrary::Unload() {
    auto scope = logging::Scope::Open("kvo::DetectionLibrary::Unload");
    if (module_ != nullptr) {
        FreeLibrary(module_);
    }
    // The addresses point into the freed module, so they are cleared with the handle; the null
    // handle also makes a second Unload, such as the destructor's, do nothing.
    module_ = nullptr;
    get_config_ = set_config_ = get_system_ = nullptr;
}

}  // namespace kvo
