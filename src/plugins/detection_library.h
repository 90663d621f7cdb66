// The process-wide loader of the detection plug-in: loads the library from its path, finds its
// exports by name, hands it the configuration and copies the detection text it answers with.
// Every failure is logged and raised as kvo::Error.
//     kvo::DetectionLibrary::Instance().Load(path);
//     std::string text = kvo::DetectionLibrary::Instance().GetSystem(filter);
#pragma once

#include <string>

#include "base/windef.h"
#include "dl/libloaderapi.h"

namespace kvo {

class DetectionLibrary {
  public:
    static DetectionLibrary& Instance();
    // Deletes the loader (freeing its library); the next Instance() makes a fresh, unloaded one.
    static void Release();
    // Tests only: the same as Release.
    static void ResetForTesting() { Release(); }

    virtual ~DetectionLibrary();
    DetectionLibrary(const DetectionLibrary&) = delete;
    DetectionLibrary& operator=(const DetectionLibrary&) = delete;

    void Init();
    // Does nothing when a library is already loaded, whatever the path.
    void Load(const std::string& path);
    void SetConfig(const std::string& config);
    std::string GetSystem(const std::string& filter);
    void Unload();

    bool IsLoaded() const { return module_ != nullptr; }

  private:
    DetectionLibrary();

    HMODULE module_;
    FARPROC get_config_;
    FARPROC set_config_;
    FARPROC get_system_;
};

}  // namespace kvo
