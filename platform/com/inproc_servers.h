// The in-process servers this process has loaded, by module path: each is loaded once, on the
// first request for one of its classes, and kept until CoFreeUnusedLibraries finds that its
// DllCanUnloadNow allows unloading.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "base/windef.h"

namespace platform::com {

class InprocServers {
  public:
    static InprocServers& Instance();
    // Tests only: forgets the loaded servers without unloading them.
    static void ResetForTesting();

    // Null when the module cannot be loaded.
    HMODULE Load(const std::string& path);
    void FreeUnused();

  private:
    InprocServers() = default;

    std::mutex mutex_;
    std::map<std::string, HMODULE> modules_;
};

}  // namespace platform::com
