// The endpoints of kvo-service behind the HTTP engine: the configuration document, the signed
// setup programs, the SOAP endpoint with its WSDL and its page, the demo. A path we serve
// answers other methods with 405 and the methods it takes; any other path is 404. Windows
// clients reach their configuration document and setup programs under /windows (their
// "ConfigHost" is host:port/windows), so every byte the control sends stays as it is.
#pragma once

#include <string>
#include <string_view>

#include "http/http_handler.h"
#include "http/http_server.h"
#include "http/http_settings.h"
#include "setup_programs.h"
#include "soap_endpoint.h"
#include "storage.h"

namespace kvo::service {

class FleetApi;

class ServiceServer : public HttpHandler {
  public:
    static constexpr const char* kConfigPath = "/audio/config/config_ind.xml";
    static constexpr const char* kServicePath = "/kelvora.ws/KVOWebService.asmx";
    static constexpr std::string_view kWindowsPrefix = "/windows";

    ServiceServer(Storage& storage, const SetupPrograms& setups, const HttpSettings& settings);

    // Binds the listening socket; port 0 picks a free one. Returns the port, throws on failure.
    int Bind(const std::string& host, int port);
    // Serves until Stop(); call after Bind.
    void Run() { http_.Run(); }
    void Stop() { http_.Stop(); }
    // The fleet view's API under /api/v1/; without it those paths are 404.
    void SetFleet(FleetApi* fleet) { fleet_ = fleet; }
    // The Windows clients' document and setup programs under /windows; without them those
    // paths are 404.
    void SetWindowsSetups(const SetupPrograms* setups) { windows_setups_ = setups; }
    bool IsRunning() const { return http_.IsRunning(); }

    HttpResponse Handle(const HttpRequest& request) override;
    HttpResponse Refusal(int status, std::string_view reason, const HttpRequest& request) override;

  private:
    HttpResponse Get(const HttpRequest& request) const;
    HttpResponse Setup(std::string_view name) const;
    // A path under /windows, the prefix removed: the document or a setup program.
    HttpResponse GetWindows(std::string_view path, const HttpRequest& request) const;
    // The methods a path takes ("GET, HEAD" ...), empty for a path we don't serve.
    static std::string_view AllowedMethods(std::string_view path);
    // host:port as the client reached us: its Host header when that is a plain host name or
    // address with an optional port, else the listening address.
    std::string HostFor(const HttpRequest& request) const;

    const SetupPrograms& setups_;
    SoapEndpoint soap_;
    std::string listen_host_;
    FleetApi* fleet_ = nullptr;
    const SetupPrograms* windows_setups_ = nullptr;
    HttpServer http_;
};

}  // namespace kvo::service
