// The bounds on everything the session waits for, so neither a slow host nor a setup program
// that never ends holds a page for ever. Each is a registry text of seconds (a decimal number)
// under HKEY_LOCAL_MACHINE\software\Kelvora; absent, or not a number above 0, its default holds:
//     "DocumentDeadline"   60  one download of a document or a signature, one web-service post
//     "SetupDeadline"     600  one setup program's download
//     "SetupWait"         600  one setup program's run
//     "StartupDeadline"  1800  the whole start-up; the bounds above are cut to what it leaves
//   kvo::SessionLimits::Startup bound;   // while it lives, the start-up's deadline holds
//   kvo::NetworkFile(location).Read(text, kvo::SessionLimits::Document());
#pragma once

#include <chrono>

#include "net/transfer_bounds.h"

namespace kvo {

class SessionLimits {
  public:
    // Each raises kvo::Error("Start-up took longer than allowed.") once a start-up has used
    // its time up.
    static TransferBounds Document();
    static TransferBounds SetupProgram();
    static std::chrono::milliseconds SetupWait();

    class Startup {
      public:
        Startup();
        virtual ~Startup();
        Startup(const Startup&) = delete;
        Startup& operator=(const Startup&) = delete;
    };
};

}  // namespace kvo
