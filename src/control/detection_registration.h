// What registering the server writes under HKEY_CLASSES_ROOT and what unregistering removes:
// the AppID entries, the class with its ProgIDs, its two safety categories and the type library.
// Both run with the thread's locale set to the system default and restore it.
#pragma once

#include <string>

#include "base/windef.h"

namespace kvo {

class DetectionRegistration {
  public:
    // The first failure, after which no later step runs, or S_OK.
    static HRESULT Register(const std::string& modulePath);
    static HRESULT Unregister(const std::string& modulePath);
};

}  // namespace kvo
