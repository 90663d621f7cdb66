// nginx from Debian's package in front of kvo-service instances, as a deployment would put it:
// round robin over the given 127.0.0.1 ports, started in a temporary folder of its own on a
// loopback port the kernel picked (nginx is handed the socket already listening) and stopped
// when the object goes. Its access log has one JSON line per
// request with the status, the instance that answered and the request body, so a test can tell
// which reports were acknowledged. Given a certificate and key, it terminates TLS as the service's
// README shows, passing the client's address on in X-Forwarded-For.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kvo::service::testing {

class NginxBalancer {
  public:
    struct Tls {
        std::filesystem::path cert;
        std::filesystem::path key;
    };

    NginxBalancer(const std::filesystem::path& folder, const std::vector<int>& upstream_ports,
                  const std::optional<Tls>& tls = std::nullopt);
    ~NginxBalancer();
    NginxBalancer(const NginxBalancer&) = delete;
    NginxBalancer& operator=(const NginxBalancer&) = delete;

    int port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    // The access log's lines so far; each a JSON object: status, upstream, method, uri, body.
    std::vector<std::string> AccessLog() const;
    // Whether the access log holds `count` lines within `limit`.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds limit) const;

  private:
    std::filesystem::path folder_;
    int port_ = 0;
    pid_t pid_ = 0;
};

}  // namespace kvo::service::testing
