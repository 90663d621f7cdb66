#include "service_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <stdexcept>

#include "config_document.h"
#include "demo_site.h"

namespace kvo::service {

namespace {

constexpr const char* kXmlType = "text/xml; charset=utf-8";
constexpr std::string_view kSignatureSuffix = ".minisig";

bool IsPlainHost(std::string_view host) {
    if (host.empty() || host.size() > 255)
        return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
               c == '[' || c == ']';
    });
}

bool AsksForWsdl(const httplib::Request& request) {
    return std::any_of(request.params.begin(), request.params.end(), [](const auto& param) {
        std::string key = param.first;
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return key == "wsdl";
    });
}

// The path comes decoded from the client; a line feed in it must not start a forged log line.
std::string Printable(std::string_view text) {
    std::string out(text.substr(0, 200));
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '"')
            c = '?';
    }
    return out;
}

void LogRequest(const httplib::Request& request, const httplib::Response& response) {
    static std::mutex mutex;
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    const std::lock_guard lock(mutex);
    std::fprintf(stderr, "%s %s \"%s %s\" %d %zu %zu\n", stamp, request.remote_addr.c_str(),
                 Printable(request.method).c_str(), Printable(request.path).c_str(),
                 response.status, request.body.size(), response.body.size());
}

void SetReply(httplib::Response& response, const SoapReply& reply) {
    response.status = reply.status;
    response.set_content(reply.body, std::string(SoapEndpoint::kContentType));
}

}  // namespace

ServiceServer::ServiceServer(Storage& storage, const SetupPrograms& setups,
                             const ServerLimits& limits)
    : setups_(setups), soap_(storage), limits_(limits) {
    const size_t threads = limits_.threads;
    server_.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server_.set_payload_max_length(limits_.max_body_bytes);
    // Answers are small and written in pieces; without this, kept-alive connections wait for
    // delayed acknowledgements.
    server_.set_tcp_nodelay(true);
    server_.set_read_timeout(limits_.read_timeout_seconds, 0);
    server_.set_write_timeout(limits_.write_timeout_seconds, 0);
    server_.set_keep_alive_max_count(limits_.keep_alive_requests);
    server_.set_keep_alive_timeout(limits_.read_timeout_seconds);
    server_.set_logger(LogRequest);
    Route();
}

void ServiceServer::Route() {
    DemoSite::Route(server_);

    server_.Get(kConfigPath, [this](const httplib::Request& request, httplib::Response& response) {
        response.set_content(ConfigDocument::Write(HostFor(request), setups_), kXmlType);
    });

    server_.Get(R"(/setup/([A-Za-z0-9._-]+))",
                [this](const httplib::Request& request, httplib::Response& response) {
                    std::string name = request.matches[1];
                    const bool signature = name.ends_with(kSignatureSuffix);
                    if (signature)
                        name.resize(name.size() - kSignatureSuffix.size());
                    const SetupFile* file = setups_.Find(name);
                    if (!file) {
                        response.status = 404;
                        return;
                    }
                    if (signature) {
                        response.set_content(file->signature, "text/plain; charset=utf-8");
                    } else {
                        response.set_content(file->program, "application/octet-stream");
                    }
                });

    server_.Get(kServicePath, [this](const httplib::Request& request, httplib::Response& response) {
        if (!AsksForWsdl(request)) {
            response.status = 404;
            return;
        }
        response.set_content(SoapEndpoint::Wsdl("http://" + HostFor(request) + kServicePath),
                             kXmlType);
    });

    server_.Post(kServicePath,
                 [this](const httplib::Request& request, httplib::Response& response) {
                     SetReply(response, soap_.Handle(request.body));
                 });

    // A body over the limit is refused by the library before our handler runs; give the SOAP
    // client a fault it can read instead of an empty answer.
    server_.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request& request, httplib::Response& response) {
            if (request.path != kServicePath || !response.body.empty()) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            if (response.status == 413) {
                SetReply(response, SoapEndpoint::SenderFault(413, "The request body is too large"));
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        }));

    server_.set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, const std::exception_ptr&) {
            SetReply(response, SoapEndpoint::ReceiverFault("Internal error"));
        });
}

std::string ServiceServer::HostFor(const httplib::Request& request) const {
    const std::string host = request.get_header_value("Host");
    return IsPlainHost(host) ? host : listen_host_;
}

int ServiceServer::Bind(const std::string& host, int port) {
    if (port == 0) {
        port = server_.bind_to_any_port(host);
    } else if (!server_.bind_to_port(host, port)) {
        port = -1;
    }
    if (port < 0)
        throw std::runtime_error("Can't listen on " + host);
    const bool v6 = host.find(':') != std::string::npos;
    listen_host_ = (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
    return port;
}

void ServiceServer::Run() {
    server_.listen_after_bind();
}

void ServiceServer::Stop() {
    server_.stop();
}

}  // namespace kvo::service
