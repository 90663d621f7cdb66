/*
 * Posts a batch of webhook requests at once and writes each one's status or error back into its
 * WebhookPost. PostAll gives each post an Attempt, and Start begins it as a chain of connect,
 * write and read handlers. These run only while PostAll runs io_, on the caller's thread, so an
 * Attempt needs no lock. Stop works from another thread through stopped_ and io_.stop().
 */
#include "webhook_client.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <charconv>
#include <memory>
#include <optional>
#include <stdexcept>

namespace kvo::service {

namespace beast = boost::beast;
namespace http = beast::http;
using boost::asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::string_view kScheme = "http://";
// A longer answer body fails the read, and the post ends with an error instead of a status.
constexpr std::size_t kMostAnswerBytes = 64 * 1024;

bool IsPort(std::string_view text) {
    unsigned port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The whole text must be a number: "80x" stops early, an empty text sets error, and 0 and
    // 65536 are out of range.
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
    // Without a slash or query, min turns npos into the end, so the path comes out empty. "h?x=1"
    // splits into "h" and "?x=1", whose path then becomes "/?x=1".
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
    // An IPv6 address has colons of its own, so only one right after the bracket starts a port:
    // "[::1]:8080" gives host "::1" and port "8080", and "[::1]" keeps port 80.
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
    // An empty port, as in "h:", fails here, and so does white space in the path, which would
    // break the request line.
    if (target.host.empty() || !IsPort(target.port) ||
        target.path.find_first_of(" \r\n\t") != std::string::npos) {
        throw bad;
    }
    return target;
}

// One post under way: its request, connection and answer, and the step it is at for the error.
struct WebhookClient::Attempt {
    Attempt(boost::asio::io_context& io, WebhookPost& posted) : post(posted), stream(io) {
        answer.body_limit(kMostAnswerBytes);
    }

    WebhookPost& post;
    http::request<http::string_body> request;
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> answer;
    std::string step = "resolving";
    std::optional<error_code> failure;

    // Keeps the first error only, so the abort that closing the socket causes does not hide the
    // real reason.
    bool Failed(const error_code& error) {
        if (error && !failure) {
            failure = error;
        }
        return static_cast<bool>(error);
    }
};

namespace {

http::request<http::string_body> Request(const WebhookPost& post) {
    const WebhookTarget& target = post.target;
    http::request<http::string_body> request(http::verb::post, target.path, 11);
    // WebhookTarget::Of took the brackets off an IPv6 host; the Host header needs them again.
    request.set(http::field::host, target.host.find(':') == std::string::npos
                                       ? target.host + ":" + target.port
                                       : "[" + target.host + "]:" + target.port);
    request.set(http::field::user_agent, "kvo-service");
    request.set(http::field::content_type, "application/json");
    request.set(http::field::connection, "close");
    // set replaces a field of the same name, so the post's own headers win over those above.
    for (const auto& [name, value] : post.headers) {
        request.set(name, value);
    }
    request.body() = post.body;
    // Sets Content-Length from the body, so it has to come after it.
    request.prepare_payload();
    return request;
}

}  // namespace

void WebhookClient::Start(Attempt& attempt) {
    tcp::resolver::results_type endpoints;
    try {
        endpoints = tcp::resolver(io_).resolve(attempt.post.target.host, attempt.post.target.port);
    } catch (const boost::system::system_error& e) {
        attempt.failure = e.code();
        return;
    }
    attempt.step = "connecting";
    attempt.request = Request(attempt.post);
    // One deadline for connecting, sending and reading together, not one for each.
    attempt.stream.expires_after(timeout_);
    attempt.stream.async_connect(endpoints, [&attempt](error_code connected, const auto&) {
        if (attempt.Failed(connected)) {
            return;
        }
        attempt.step = "sending";
        http::async_write(
            attempt.stream, attempt.request, [&attempt](error_code sent, std::size_t) {
                if (attempt.Failed(sent)) {
                    return;
                }
                attempt.step = "reading the answer";
                http::async_read(
                    attempt.stream, attempt.buffer, attempt.answer,
                    [&attempt](error_code read, std::size_t) { attempt.Failed(read); });
            });
    });
}

void WebhookClient::PostAll(std::vector<WebhookPost>& posts) {
    std::vector<std::unique_ptr<Attempt>> attempts;
    for (WebhookPost& post : posts) {
        if (!post.error.empty()) {
            continue;  // could not be made
        }
        // Held by pointer, because the handlers keep references to the Attempt that must stay
        // valid while the vector grows.
        attempts.push_back(std::make_unique<Attempt>(io_, post));
        Start(*attempts.back());
    }
    // An io_context that ran out of work or was stopped needs a restart before it runs again. It
    // comes before the look at stopped_, as the other way round it could wipe out a Stop made in
    // between.
    io_.restart();
    if (!stopped_) {
        // The extra second lets the streams' own timeouts fire first, so a slow receiver is
        // reported as "no answer in time" and not as "stopped".
        io_.run_for(timeout_ + std::chrono::seconds(1));
    }
    // What is still under way ends now, and its handlers run before their state goes.
    for (const auto& attempt : attempts) {
        if (!attempt->answer.is_done() && !attempt->failure) {
            attempt->failure = boost::asio::error::operation_aborted;
        }
        error_code ignored;
        attempt->stream.socket().close(ignored);
    }
    io_.restart();
    io_.run_for(std::chrono::seconds(1));
    for (const auto& attempt : attempts) {
        WebhookPost& post = attempt->post;
        if (!attempt->failure) {
            // Any status counts as an answer here, a 500 too, and error stays empty.
            post.status = attempt->answer.get().result_int();
            continue;
        }
        const error_code& failure = *attempt->failure;
        const std::string reason = failure == beast::error::timeout ? "no answer in time"
                                   : failure == boost::asio::error::operation_aborted
                                       ? "stopped"
                                       : failure.message();
        post.error =
            attempt->step + " " + post.target.host + ":" + post.target.port + ": " + reason;
    }
}

void WebhookClient::Stop() {
    // The flag goes first, so PostAll either sees it or is ended by the stop. Nothing clears it
    // again.
    stopped_ = true;
    io_.stop();
}

}  // namespace kvo::service
