// The configuration document the control downloads from /audio/config/config_ind.xml: where the
// setup programs are, the plug-in file names and the versions it must have, and the web-service
// host. Every address points back at this service as the client reached it.
#pragma once

#include <string>
#include <string_view>

#include "setup_programs.h"

namespace kvo::service {

class ConfigDocument {
  public:
    // `host` is host:port without scheme.
    static std::string Write(std::string_view host, const SetupPrograms& setups);
};

}  // namespace kvo::service
