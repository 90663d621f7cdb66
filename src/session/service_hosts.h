// Where the control finds its servers. The configuration host comes from the installation
// registry (value "ConfigHost"), the web-service host from the downloaded settings ("ws_host");
// each falls back to the one before it, the last to the local service's default address.
#pragma once

#include <string>

namespace kvo {

// "ConfigHost" under HKEY_LOCAL_MACHINE\software\Kelvora, else "127.0.0.1:8640". Read afresh on
// every call. The result is host[:port] without a scheme.
std::string ConfigurationHost();

// The setting "ws_host" when the settings hold it, else ConfigurationHost(). Used by every
// web-service operation (the score exchange and the test request).
std::string WebServiceHost();

}  // namespace kvo
