// The process-wide loader of the analysis plug-in: loads the library from its path, finds its
// exports by name and passes it the configuration, the requirements and the system document, then
// copies the test results it answers with. Every failure is logged and raised as kvo::Error.
//     kvo::AnalysisLibrary& analysis = kvo::AnalysisLibrary::Instance();
//     analysis.SetRequirements(requirements); analysis.SetSystem(system);
//     std::string results = analysis.GetTest(request);
#pragma once

#include <string>

#include "base/windef.h"
#include "dl/libloaderapi.h"

namespace kvo {

class AnalysisLibrary {
  public:
    static AnalysisLibrary& Instance();
    // Deletes the loader (freeing its library); the next Instance() makes a fresh, unloaded one.
    static void Release();
    // Tests only: the same as Release.
    static void ResetForTesting() { Release(); }

    virtual ~AnalysisLibrary();
    AnalysisLibrary(const AnalysisLibrary&) = delete;
    AnalysisLibrary& operator=(const AnalysisLibrary&) = delete;

    // Does nothing when a library is already loaded, whatever the path.
    void Load(const std::string& path);
    void SetConfig(const std::string& config);
    // Both take the documents with their XML declaration already in front.
    void SetRequirements(const std::string& requirements);
    void SetSystem(const std::string& system);
    std::string GetTest(const std::string& request);

    bool IsLoaded() const { return module_ != nullptr; }

  private:
    AnalysisLibrary() = default;

    HMODULE module_ = nullptr;
    FARPROC set_requirements_ = nullptr;
    FARPROC get_config_ = nullptr;
    FARPROC set_config_ = nullptr;
    FARPROC set_system_ = nullptr;
    FARPROC get_test_ = nullptr;
};

}  // namespace kvo
