#include "plugins/detection_library.h"

#include "foundation/error.h"
#include "foundation/log.h"
#include "kvo/plugin.h"

namespace kvo {

namespace {

DetectionLibrary* instance = nullptr;

[[noreturn]] void Fail(const std::string& message) {
    KVO_LOG(logging::kErr) << message;
    throw Error(message);
}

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
    Init();
}

DetectionLibrary::~DetectionLibrary() {
    Unload();
    module_ = nullptr;
    get_config_ = set_config_ = get_system_ = nullptr;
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
    KVO_LOG(logging::kTrace) << "Loading library: " << path;
    module_ = LoadLibraryA(path.c_str());
    if (module_ == nullptr) {
        KVO_LOG(logging::kErr) << "Library " << path << " didn't load.";
        throw Error("Couldn't load library");
    }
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
    auto set_config = reinterpret_cast<KvoSetConfigFunction>(set_config_);
    if (set_config(config.c_str()) != 0) {
        Fail("Couldn't set the configuration.");
    }
}

std::string DetectionLibrary::GetSystem(const std::string& filter) {
    if (get_system_ == nullptr) {
        Fail("Method GetSystem isn't defined.");
    }
    auto get_system = reinterpret_cast<KvoGetSystemFunction>(get_system_);
    const char* system = nullptr;
    if (get_system(filter.c_str(), &system) != 0) {
        Fail("System values are in error.");
    }
    return system == nullptr ? std::string() : std::string(system);
}

void DetectionLibrary::Unload() {
    auto scope = logging::Scope::Open("kvo::DetectionLibrary::Unload");
    if (module_ != nullptr) {
        FreeLibrary(module_);
    }
    module_ = nullptr;
    get_config_ = set_config_ = get_system_ = nullptr;
}

}  // namespace kvo
