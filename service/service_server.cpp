#include "service_server.h"

#include <algorithm>
#include <cctype>

#include "config_document.h"
#include "demo_site.h"
#include "fleet_api.h"
#include "fleet_site.h"
#include "health_routes.h"
#include "metrics/metrics_route.h"
#include "query_parameters.h"
#include "service_page.h"

namespace kvo::service {

namespace {

constexpr const char* kXmlType = "text/xml; charset=utf-8";
constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr const char* kHtmlType = "text/html; charset=utf-8";
constexpr std::string_view kSetupPrefix = "/setup/";
constexpr std::string_view kSignatureSuffix = ".minisig";
// The 64-bit Windows control asks for its configuration document with "?arch=x64".
constexpr const char* kArchParameter = "arch";
constexpr const char* kX64Arch = "x64";

bool IsPlainHost(std::string_view host) {
    if (host.empty() || host.size() > 255) {
        return false;
    }
    return std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
               c == '[' || c == ']';
    });
}

// No slash is allowed, so a name is a single path segment, and the empty name makes "/setup/"
// itself a 404.
bool IsSetupName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
}

HttpResponse Content(std::string body, const char* type) {
    return {
        .status = 200, .content_type = type, .headers = {}, .body = std::move(body), .reason = {}};
}

HttpResponse PlainText(int status, std::string_view reason) {
    return {.status = status,
            .content_type = kTextType,
            .headers = {},
            .body = std::string(reason) + "\n",
            .reason = std::string(reason)};
}

HttpResponse FromSoap(SoapReply reply) {
    return {.status = reply.status,
            .content_type = std::string(SoapEndpoint::ContentType(reply.version)),
            .headers = {},
            .body = std::move(reply.body),
            .reason = std::move(reply.reason)};
}

// A setup program, or with ".minisig" its signature, from either platform's programs.
HttpResponse SetupFrom(const SetupPrograms& programs, std::string_view name) {
    const bool signature = name.ends_with(kSignatureSuffix);
    if (signature) {
        name.remove_suffix(kSignatureSuffix.size());
    }
    const auto file = programs.Find(std::string(name));
    if (!file) {
        return PlainText(404, "No such setup program");
    }
    if (signature) {
        return Content(file->signature, kTextType);
    }
    return Content(file->program, "application/octet-stream");
}

// The setup programs under `prefix`, and with ".minisig" their signatures; a name that could
// not be a program's is no path of ours.
RouteTable::Route SetupRoute(const std::string& prefix, const SetupPrograms& programs) {
    const std::size_t name_at = prefix.size();
    return {.path = prefix,
            .prefix = true,
            .accepts = IsSetupName,
            .methods = RouteTable::kRead,
            .needs_operator = false,
            .handler = RouteTable::Answering([&programs, name_at](const HttpRequest& request) {
                return SetupFrom(programs, std::string_view(request.path).substr(name_at));
            }),
            .queue = nullptr,
            .refuse = {}};
}

}  // namespace

ServiceServer::ServiceServer(Storage& storage, const SetupPrograms& setups,
                             const HttpSettings& settings)
    : setups_(setups),
      soap_(storage),
      routes_({.prefix = "/",
               .refuse = [](int status,
                            const std::string& message) { return PlainText(status, message); },
               .not_found = "Not found",
               .not_allowed = "Method not allowed",
               .operator_check = {}}),
      http_(*this, settings),
      storage_work_("storage", settings.threads, settings.work_queue_capacity),
      storage_(storage) {
    AddRoutes(storage);
    // The catalogue's checks for another instance's import wait for the database there, so the
    // loops answering from the catalogue never do.
    storage_.CheckCatalogueOn(
        [this](std::function<void()> job) { return storage_work_.TryPost(std::move(job)); });
}

ServiceServer::~ServiceServer() {
    storage_.CheckCatalogueOn({});
}

int ServiceServer::Bind(const std::string& host, int port) {
    // Port 0 is replaced by the port really bound before the address is composed.
    port = http_.Bind(host, port);
    // A colon in the host means an IPv6 address, which needs brackets before a port: "::1" and
    // 8640 give "[::1]:8640".
    const bool v6 = host.find(':') != std::string::npos;
    listen_host_ = (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
    return port;
}

void ServiceServer::AddRoutes(Storage& storage) {
    const auto read = [this](std::string path, RouteTable::Answer answer) {
        routes_.Add({.path = std::move(path),
                     .prefix = false,
                     .accepts = {},
                     .methods = RouteTable::kRead,
                     .needs_operator = false,
                     .handler = RouteTable::Answering(std::move(answer)),
                     .queue = nullptr,
                     .refuse = {}});
    };
    read("/", [this](const HttpRequest& request) { return Page(request); });
    read(kServicePath, [this](const HttpRequest& request) {
        if (request.HasQueryParameter("wsdl")) {
            return Content(SoapEndpoint::Wsdl(Scheme() + HostFor(request) + kServicePath),
                           kXmlType);
        }
        return Page(request);
    });
    routes_.Add({.path = kServicePath,
                 .prefix = false,
                 .accepts = {},
                 .methods = RouteTable::kPost,
                 .needs_operator = false,
                 .handler = [this](const HttpRequest& request,
                                   const HttpReply& reply) { HandleSoap(request, reply); },
                 .queue = nullptr,
                 .refuse =
                     [this](int status, const std::string& message, const HttpRequest& request) {
                         return Refusal(status, message, request);
                     }});
    read(kConfigPath, [this](const HttpRequest& request) {
        return Content(ConfigDocument::Write(HostFor(request), setups_), kXmlType);
    });
    routes_.Add(SetupRoute(std::string(kSetupPrefix), setups_));
    DemoSite::Register(routes_);
    HealthRoutes::Register(routes_, storage, setups_, storage_work_);
    FleetSite::Register(routes_);
}

void ServiceServer::HandleSoap(const HttpRequest& request, const HttpReply& reply) {
    const SoapVersion version = SoapEndpoint::VersionOf(request.Header("Content-Type"));
    const auto answer = [reply](SoapReply soap) { reply(FromSoap(std::move(soap))); };
    // A score or a test's requirements come from the catalogue in memory, here on the loop.
    if (soap_.HandleFromMemory(request.body, version, answer)) {
        return;
    }
    // A report is answered once the storage is done with it; the loop serves others meanwhile.
    auto body = std::make_shared<std::string>(request.body);
    if (!storage_work_.TryPost(
            [this, body, version, answer] { soap_.Handle(*body, version, answer); })) {
        reply(Refusal(503, storage_work_.FullMessage(), request));
    }
}

void ServiceServer::SetFleet(FleetApi& fleet) {
    fleet.Register(routes_);
    MetricsRoute::Register(routes_,
                           [&fleet](const HttpRequest& request) { return fleet.Refusal(request); });
}

void ServiceServer::SetWindowsSetups(const SetupPrograms& setups, const SetupPrograms& x64_setups) {
    const std::string prefix(kWindowsPrefix);
    routes_.Add(
        {.path = prefix + kConfigPath,
         .prefix = false,
         .accepts = {},
         .methods = RouteTable::kRead,
         .needs_operator = false,
         .handler = RouteTable::Answering([this, &setups, &x64_setups](const HttpRequest& request) {
             const std::string arch = QueryParameters(request.query).Get(kArchParameter);
             if (!arch.empty() && arch != kX64Arch) {
                 return PlainText(400, "No Windows build of that arch");
             }
             return Content(
                 ConfigDocument::Write(HostFor(request), arch.empty() ? setups : x64_setups),
                 kXmlType);
         }),
         .queue = nullptr,
         .refuse = {}});
    for (const SetupPrograms* programs : {&setups, &x64_setups}) {
        routes_.Add(SetupRoute(
            "/" + std::string(programs->Names().folder) + std::string(kSetupPrefix), *programs));
    }
}

std::size_t ServiceServer::MetricsEndpoint(const std::string& path) const {
    return routes_.EndpointOf(path);
}

void ServiceServer::Handle(HttpRequest request, HttpReply reply) {
    routes_.Dispatch(std::move(request), reply);
}

HttpResponse ServiceServer::Page(const HttpRequest& request) const {
    const std::string endpoint = Scheme() + HostFor(request) + kServicePath;
    const std::string site = Scheme() + HostFor(request);
    return Content(ServicePage::Html(endpoint, site + std::string(DemoSite::kPath),
                                     site + std::string(FleetSite::kPath)),
                   kHtmlType);
}

HttpResponse ServiceServer::Refusal(int status, std::string_view reason,
                                    const HttpRequest& request) {
    if (request.path != kServicePath) {
        return PlainText(status, reason);
    }
    // A SOAP 1.1 client gets its own kind of fault, with the engine's status all the same.
    const SoapVersion version = SoapEndpoint::VersionOf(request.Header("Content-Type"));
    SoapReply fault = status < 500 ? SoapEndpoint::SenderFault(status, reason, version)
                                   : SoapEndpoint::ReceiverFault(reason, version);
    fault.status = status;
    return FromSoap(std::move(fault));
}

// A Host that fails the check is ignored, not refused: the request is still answered, with links
// to the listening address.
std::string ServiceServer::HostFor(const HttpRequest& request) const {
    const std::string_view host = request.Header("Host");
    return IsPlainHost(host) ? std::string(host) : listen_host_;
}

}  // namespace kvo::service
