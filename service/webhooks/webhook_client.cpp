#include "webhook_client.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <charconv>
#include <optional>
#include <stdexcept>

namespace kvo::service {

namespace beast = boost::beast;
namespace http = beast::http;
using boost::asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::string_view kScheme = "http://";
constexpr std::size_t kMostAnswerBytes = 64 * 1024;

bool IsPort(std::string_view text) {
    unsigned port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    return error == std::errc() && end == text.data() + text.size() && port > 0 && port <= 65535;
}

}  // namespace

WebhookTarget WebhookTarget::Of(std::string_view url) {
    const std::invalid_argument bad("a webhook URL is http://HOST[:PORT][/PATH], not \"" +
                                    std::string(url) + "\"");
    if (!url.starts_with(kScheme)) {
        throw bad;
    }
    url.remove_prefix(kScheme.size());
    const std::size_t slash = std::min(url.find_first_of("/?"), url.size());
    std::string_view authority = url.substr(0, slash);
    WebhookTarget target{"", "80", std::string(url.substr(slash))};
    if (target.path.empty() || target.path.front() == '?') {
        target.path.insert(0, "/");
    }
    if (authority.find('@') != std::string_view::npos) {
        throw bad;
    }
    std::size_t colon = authority.rfind(':');
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            throw bad;
        }
        colon = close + 1 < authority.size() && authority[close + 1] == ':' ? close + 1
                                                                            : std::string::npos;
        target.host = std::string(authority.substr(1, close - 1));
    } else {
        target.host = std::string(authority.substr(0, colon));
    }
    if (colon != std::string_view::npos) {
        target.port = std::string(authority.substr(colon + 1));
    }
    if (target.host.empty() || !IsPort(target.port) ||
        target.path.find_first_of(" \r\n\t") != std::string::npos) {
        throw bad;
    }
    return target;
}

unsigned WebhookClient::Post(const WebhookTarget& target, const Headers& headers,
                             const std::string& body) {
    http::request<http::string_body> request(http::verb::post, target.path, 11);
    request.set(http::field::host, target.host.find(':') == std::string::npos
                                       ? target.host + ":" + target.port
                                       : "[" + target.host + "]:" + target.port);
    request.set(http::field::user_agent, "kvo-service");
    request.set(http::field::content_type, "application/json");
    request.set(http::field::connection, "close");
    for (const auto& [name, value] : headers) {
        request.set(name, value);
    }
    request.body() = body;
    request.prepare_payload();

    std::optional<error_code> failure;
    std::string step = "resolving";
    tcp::resolver::results_type endpoints;
    try {
        endpoints = tcp::resolver(io_).resolve(target.host, target.port);
    } catch (const boost::system::system_error& e) {
        failure = e.code();
    }
    beast::tcp_stream stream(io_);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> answer;
    answer.body_limit(kMostAnswerBytes);
    const auto fail = [&](const error_code& error) {
        if (error && !failure) {
            failure = error;
        }
        return static_cast<bool>(error);
    };
    if (!failure) {
        step = "connecting";
        stream.expires_after(timeout_);
        stream.async_connect(endpoints, [&](error_code connected, const auto&) {
            if (fail(connected)) {
                return;
            }
            step = "sending";
            http::async_write(stream, request, [&](error_code sent, std::size_t) {
                if (fail(sent)) {
                    return;
                }
                step = "reading the answer";
                http::async_read(stream, buffer, answer,
                                 [&](error_code read, std::size_t) { fail(read); });
            });
        });
        io_.restart();
        if (!stopped_) {
            io_.run_for(timeout_ + std::chrono::seconds(1));
        }
        // What is still under way ends now, and its handlers run before their state goes.
        const bool stopped = !answer.is_done() && !failure;
        error_code ignored;
        stream.socket().close(ignored);
        io_.restart();
        io_.run_for(std::chrono::seconds(1));
        if (stopped) {
            throw std::runtime_error("stopped while " + step);
        }
    }
    if (failure) {
        const std::string reason =
            *failure == beast::error::timeout ? "no answer in time" : failure->message();
        throw std::runtime_error(step + " " + target.host + ":" + target.port + ": " + reason);
    }
    return answer.get().result_int();
}

void WebhookClient::Stop() {
    stopped_ = true;
    io_.stop();
}

}  // namespace kvo::service
