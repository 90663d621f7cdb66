// The process's open registry keys: an HKEY is a number standing for a key's path and the rights
// it was opened with. Handles are never reused, so a closed one stays invalid. The predefined
// roots are always open with every right.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "registry/winreg.h"

namespace platform::registry {

struct OpenKey {
    std::vector<std::string> path;
    REGSAM access = 0;
};

class KeyHandles {
  public:
    static KeyHandles& Instance();
    static void ResetForTesting();

    HKEY Add(OpenKey key);
    std::optional<OpenKey> Find(HKEY handle) const;
    bool Close(HKEY handle);

  private:
    mutable std::mutex mutex_;
    std::map<std::uintptr_t, OpenKey> open_;
    std::uintptr_t next_ = 0;
};

}  // namespace platform::registry
