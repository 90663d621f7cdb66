// The configuration document the control downloads from /audio/config/config_ind.xml: where the
// setup programs are, the plug-in file names and the versions it must have, and the web-service
// host. Every address points back at this service as the client reached it. A Windows client
// (its "ConfigHost" ends in /windows) gets the Windows file names and versions, and setup
// programs under /windows/setup; its web-service host is the same as a Linux client's.
#pragma once

#include <string>
#include <string_view>

#include "setup_programs.h"

namespace kvo::service {

class ConfigDocument {
  public:
    // `host` is host:port without scheme.
    static std::string Write(std::string_view host, const SetupPrograms& setups);

  private:
    struct Plugins {
        std::string_view configuration_setup;
        std::string_view analysis_lib;
        std::string analysis_version;
        std::string_view analysis_setup;
        std::string_view detection_lib;
        std::string detection_version;
        std::string_view detection_setup;
    };
    static std::string Write(std::string_view ws_host, const std::string& setup_url,
                             const Plugins& plugins);
};

}  // namespace kvo::service
