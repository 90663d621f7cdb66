/*
 * Chooses a server's host by trying the configured source first and the fallback after it.
 */
#include "session/service_hosts.h"

#include "session/configuration.h"
#include "session/registry_text.h"

namespace kvo {

namespace {

constexpr const char* kDefaultHost = "127.0.0.1:8640";  // where the local service listens

}  // namespace

std::string ConfigurationHost() {
    std::optional<std::string> host = ReadInstallationText("ConfigHost");
    // A registry text that is present but empty counts as missing too, so the result is not an
    // empty host.
    return host && !host->empty() ? *host : kDefaultHost;
}

std::string WebServiceHost() {
    Configuration& settings = Configuration::Instance();
    return settings.Has("ws_host") ? settings.Get("ws_host") : ConfigurationHost();
}

}  // namespace kvo
