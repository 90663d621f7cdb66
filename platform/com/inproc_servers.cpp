/*
 * Keeps one module handle per path string, so CoGetClassObject gets the same handle for each class
 * a server holds. Load and FreeUnused share the map and take the mutex for their whole run.
 */
#include "com/inproc_servers.h"

#include "com/objbase.h"
#include "dl/libloaderapi.h"

namespace platform::com {

namespace {

InprocServers* instance = nullptr;

}  // namespace

InprocServers& InprocServers::Instance() {
    if (instance == nullptr) {
        instance = new InprocServers;
    }
    return *instance;
}

void InprocServers::ResetForTesting() {
    delete instance;
    instance = nullptr;
}

HMODULE InprocServers::Load(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto found = modules_.find(path);
    if (found != modules_.end()) {
        return found->second;
    }
    // A failed load is not remembered, so the next request for the path tries again.
    HMODULE module = LoadLibraryA(path.c_str());
    if (module != nullptr) {
        modules_.emplace(path, module);
    }
    return module;
}

void InprocServers::FreeUnused() {
    std::lock_guard lock(mutex_);
    for (auto it = modules_.begin(); it != modules_.end();) {
        auto canUnload =
            reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(it->second, "DllCanUnloadNow"));
        // A server without the export stays loaded, since it cannot say whether its objects are
        // gone.
        if (canUnload != nullptr && canUnload() == S_OK) {
            FreeLibrary(it->second);
            it = modules_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace platform::com
