#include "service_server.h"

#include <algorithm>
#include <cctype>

#include "config_document.h"
#include "demo_site.h"
#include "fleet_api.h"
#include "fleet_site.h"
#include "service_page.h"

namespace kvo::service {

namespace {

constexpr const char* kXmlType = "text/xml; charset=utf-8";
constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr const char* kHtmlType = "text/html; charset=utf-8";
constexpr std::string_view kSetupPrefix = "/setup/";
constexpr std::string_view kSignatureSuffix = ".minisig";
constexpr std::string_view kReadOnly = "GET, HEAD";
constexpr std::string_view kReadAndPost = "GET, HEAD, POST";

bool IsPlainHost(std::string_view host) {
    if (host.empty() || host.size() > 255) {
        return false;
    }
    return std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
               c == '[' || c == ']';
    });
}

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
template <typename Programs>
HttpResponse SetupFrom(const Programs& programs, std::string_view name) {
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

}  // namespace

ServiceServer::ServiceServer(Storage& storage, const SetupPrograms& setups,
                             const HttpSettings& settings)
    : setups_(setups), soap_(storage), http_(*this, settings) {}

int ServiceServer::Bind(const std::string& host, int port) {
    port = http_.Bind(host, port);
    const bool v6 = host.find(':') != std::string::npos;
    listen_host_ = (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
    return port;
}

std::string_view ServiceServer::AllowedMethods(std::string_view path) {
    if (path == kServicePath) {
        return kReadAndPost;
    }
    const bool setup =
        path.starts_with(kSetupPrefix) && IsSetupName(path.substr(kSetupPrefix.size()));
    if (path == "/" || path == kConfigPath || setup || DemoSite::Find(path) ||
        FleetSite::Find(path)) {
        return kReadOnly;
    }
    return {};
}

HttpResponse ServiceServer::Handle(const HttpRequest& request) {
    if (fleet_ != nullptr && FleetApi::Serves(request.path)) {
        return fleet_->Handle(request);
    }
    if (windows_setups_ != nullptr && request.path.starts_with(kWindowsPrefix)) {
        const std::string_view rest = std::string_view(request.path).substr(kWindowsPrefix.size());
        if (rest != kConfigPath &&
            !(rest.starts_with(kSetupPrefix) && IsSetupName(rest.substr(kSetupPrefix.size())))) {
            return PlainText(404, "Not found");
        }
        if (request.method == "GET" || request.method == "HEAD") {
            return GetWindows(rest, request);
        }
        HttpResponse refused = PlainText(405, "Method not allowed");
        refused.headers.emplace_back("Allow", std::string(kReadOnly));
        return refused;
    }
    const std::string_view allowed = AllowedMethods(request.path);
    if (allowed.empty()) {
        return PlainText(404, "Not found");
    }
    if (request.method == "GET" || request.method == "HEAD") {
        return Get(request);
    }
    if (request.method == "POST" && allowed == kReadAndPost) {
        const SoapVersion version = SoapEndpoint::VersionOf(request.Header("Content-Type"));
        return FromSoap(soap_.Handle(request.body, version));
    }
    HttpResponse refused = PlainText(405, "Method not allowed");
    refused.headers.emplace_back("Allow", std::string(allowed));
    return refused;
}

HttpResponse ServiceServer::Get(const HttpRequest& request) const {
    const std::string& path = request.path;
    const std::string endpoint = "http://" + HostFor(request) + kServicePath;
    if (path == kConfigPath) {
        return Content(ConfigDocument::Write(HostFor(request), setups_), kXmlType);
    }
    if (path == kServicePath && request.HasQueryParameter("wsdl")) {
        return Content(SoapEndpoint::Wsdl(endpoint), kXmlType);
    }
    if (path == kServicePath || path == "/") {
        const std::string demo = "http://" + HostFor(request) + std::string(DemoSite::kPath);
        return Content(ServicePage::Html(endpoint, demo), kHtmlType);
    }
    if (path.starts_with(kSetupPrefix)) {
        return Setup(std::string_view(path).substr(kSetupPrefix.size()));
    }
    if (auto fleet = FleetSite::Find(path)) {
        return *fleet;
    }
    return *DemoSite::Find(path);
}

HttpResponse ServiceServer::GetWindows(std::string_view path, const HttpRequest& request) const {
    if (path == kConfigPath) {
        return Content(ConfigDocument::Write(HostFor(request), *windows_setups_), kXmlType);
    }
    return SetupFrom(*windows_setups_, path.substr(kSetupPrefix.size()));
}

HttpResponse ServiceServer::Setup(std::string_view name) const {
    return SetupFrom(setups_, name);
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

std::string ServiceServer::HostFor(const HttpRequest& request) const {
    const std::string_view host = request.Header("Host");
    return IsPlainHost(host) ? std::string(host) : listen_host_;
}

}  // namespace kvo::service
