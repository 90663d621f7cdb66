// The HTTP front of kvo-service (cpp-httplib): the configuration document, the signed setup
// programs, the SOAP endpoint and its WSDL. Requests are served by a fixed pool of worker
// threads with read and write time-outs and a body size limit; each is logged as one line on
// standard error, never with its body.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <string>

#include "setup_programs.h"
#include "soap_endpoint.h"
#include "storage.h"

namespace kvo::service {

struct ServerLimits {
    size_t max_body_bytes = size_t{4} * 1024 * 1024;
    size_t threads = 32;
    int read_timeout_seconds = 5;
    int write_timeout_seconds = 5;
    size_t keep_alive_requests = 100;
};

class ServiceServer {
  public:
    static constexpr const char* kConfigPath = "/audio/config/config_ind.xml";
    static constexpr const char* kServicePath = "/kelvora.ws/KVOWebService.asmx";

    ServiceServer(Storage& storage, const SetupPrograms& setups, const ServerLimits& limits);
    ServiceServer(const ServiceServer&) = delete;
    ServiceServer& operator=(const ServiceServer&) = delete;

    // Binds the listening socket; port 0 picks a free one. Returns the port, throws on failure.
    int Bind(const std::string& host, int port);
    // Serves until Stop(); call after Bind.
    void Run();
    void Stop();
    bool IsRunning() const { return server_.is_running(); }

  private:
    void Route();
    // host:port as the client reached us: its Host header when that is a plain host name or
    // address with an optional port, else the listening address.
    std::string HostFor(const httplib::Request& request) const;

    const SetupPrograms& setups_;
    SoapEndpoint soap_;
    ServerLimits limits_;
    httplib::Server server_;
    std::string listen_host_;
};

}  // namespace kvo::service
