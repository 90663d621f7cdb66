// The endpoints of kvo-service behind the HTTP engine: the configuration document, the signed
// setup programs, the SOAP endpoint with its WSDL and its page, the demo, the fleet dashboard,
// the health probes,
// all in one RouteTable the fleet API registers into too. A path we serve answers other
// methods with 405 and the methods it takes; any other path is 404. Windows
// clients reach their configuration document and setup programs under /windows (their
// "ConfigHost" is host:port/windows), so every byte the control sends stays as it is.
#pragma once

#include <string>
#include <string_view>

#include "http/http_handler.h"
#include "http/http_server.h"
#include "http/http_settings.h"
#include "http/route_table.h"
#include "http/work_queue.h"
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
    ~ServiceServer() override;
    ServiceServer(const ServiceServer&) = delete;
    ServiceServer& operator=(const ServiceServer&) = delete;

    // Binds the listening socket; port 0 picks a free one. Returns the port, throws on failure.
    int Bind(const std::string& host, int port);
    // Serves until Stop(); call after Bind.
    void Run() { http_.Run(); }
    void Stop() { http_.Stop(); }
    void ReopenLog() { http_.ReopenLog(); }
    void ReloadTls() { http_.ReloadTls(); }
    // The fleet view's API under /api/v1/, and /metrics behind the same operator tokens; without
    // it those paths are 404. Call before Run.
    void SetFleet(FleetApi& fleet);
    // The Windows clients' document and setup programs under /windows: the 32-bit control's,
    // and the 64-bit control's, whose document it asks for with "?arch=x64" and whose programs
    // are under /windows/x64/setup. Without them those paths are 404. Call before Run.
    void SetWindowsSetups(const SetupPrograms& setups, const SetupPrograms& x64_setups);

    void Handle(HttpRequest request, HttpReply reply) override;
    HttpResponse Refusal(int status, std::string_view reason, const HttpRequest& request) override;
    std::size_t MetricsEndpoint(const std::string& path) const override;

  private:
    void AddRoutes(Storage& storage);
    void HandleSoap(const HttpRequest& request, const HttpReply& reply);
    HttpResponse Page(const HttpRequest& request) const;
    // host:port as the client reached us: its Host header when that is a plain host name or
    // address with an optional port, else the listening address.
    std::string HostFor(const HttpRequest& request) const;
    std::string Scheme() const { return http_.Tls() ? "https://" : "http://"; }

    const SetupPrograms& setups_;
    SoapEndpoint soap_;
    std::string listen_host_;
    RouteTable routes_;
    HttpServer http_;
    // The SOAP operations, which read and write the storage; last, so its threads stop before
    // what they use goes.
    WorkQueue storage_work_;
    Storage& storage_;
};

}  // namespace kvo::service
