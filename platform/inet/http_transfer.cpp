#include "inet/http_transfer.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "base/ascii.h"
#include "base/winerror.h"
#include "inet/connection_pool.h"
#include "inet/http_connection.h"
#include "inet/http_url.h"
#include "inet/proxy_choice.h"
#include "inet/response_parser.h"

namespace platform::inet {

namespace {

namespace http = boost::beast::http;
using boost::beast::error_code;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

constexpr int kMostRedirects = 10;

bool IsHeader(std::string_view line, std::string_view name) {
    return line.size() > name.size() && line[name.size()] == ':' &&
           platform::ascii::EqualsIgnoringCase(line.substr(0, name.size()), name);
}

bool HasHeader(const std::vector<std::string>& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [name](const std::string& line) { return IsHeader(line, name); });
}

std::string BasicCredentials(const HttpUrl& url) {
    namespace base64 = boost::beast::detail::base64;
    const std::string pair = url.user + ":" + url.password;
    std::string encoded(base64::encoded_size(pair.size()), '\0');
    encoded.resize(base64::encode(encoded.data(), pair.data(), pair.size()));
    return "Basic " + encoded;
}

// The request line and head: Host, credentials, User-Agent and Referer, the caller's lines in
// their order, and the body's length unless the caller gave it. Nothing else, so the peer sees
// exactly what the caller asked for.
std::string RequestHead(const HttpTransfer& transfer, const HttpUrl& url,
                        const std::optional<HttpUrl>& proxy) {
    std::string head = transfer.verb + " " + (proxy ? url.AbsoluteTarget() : url.target) + " " +
                       transfer.version + "\r\n";
    auto add = [&head, &transfer](std::string_view name, const std::string& value) {
        if (!value.empty() && !HasHeader(transfer.headers, name)) {
            head.append(name).append(": ").append(value).append("\r\n");
        }
    };
    add("Host", url.authority);
    if (proxy && !proxy->user.empty()) {
        add("Proxy-Authorization", BasicCredentials(*proxy));
    }
    if (!url.user.empty()) {
        add("Authorization", BasicCredentials(url));
    }
    add("User-Agent", transfer.agent);
    add("Referer", transfer.referrer);
    for (const std::string& line : transfer.headers) {
        head.append(line).append("\r\n");
    }
    if (transfer.has_body) {
        add("Content-Length", std::to_string(transfer.body.size()));
    }
    return head + "\r\n";
}

// Takes the bytes of one answer as they arrive and hands them to the parser; interim answers
// (100 Continue and the like) are passed over.
class AnswerReader {
  public:
    AnswerReader(std::string& body, std::uint64_t max_body_bytes, bool head_request)
        : body_(body), max_body_bytes_(max_body_bytes), head_request_(head_request) {
        Restart();
    }

    error_code Take(std::string_view bytes) {
        received_ = received_ || !bytes.empty();
        if (parser_->is_done()) {
            pending_.append(bytes);
            return {};
        }
        if (!pending_.empty() || !parser_->is_header_done()) {
            pending_.append(bytes);
            return Drain();
        }
        // Body bytes go to the parser straight from the connection's buffer.
        error_code error;
        const std::size_t used =
            parser_->put(boost::asio::buffer(bytes.data(), bytes.size()), error);
        pending_.assign(bytes.substr(used));
        return error == http::error::need_more ? error_code() : error;
    }

    // The peer has closed: the end of a body that runs to the close, else a cut.
    error_code End() {
        if (!parser_->got_some()) {
            return http::error::end_of_stream;
        }
        error_code error;
        if (!parser_->is_done()) {
            parser_->put_eof(error);
        }
        return error;
    }

    bool Done() const { return parser_->is_done(); }
    bool HeadComplete() const { return parser_->is_header_done(); }
    // Some byte of an answer came.
    bool Received() const { return received_; }
    // The connection is left as the answer found it: whole, kept open, nothing after it.
    bool LeavesConnectionOpen() const {
        return parser_->is_done() && parser_->keep_alive() && !parser_->need_eof() &&
               pending_.empty();
    }
    const ResponseParser& Parser() const { return *parser_; }

  private:
    void Restart() {
        parser_.emplace(body_, max_body_bytes_);
        parser_->skip(head_request_);
        status_line_seen_ = false;
    }

    bool Interim() const {
        return parser_->Status() >= 100 && parser_->Status() < 200 && parser_->Status() != 101;
    }

    error_code Drain() {
        for (;;) {
            if (!status_line_seen_) {
                status_line_seen_ = ResponseParser::MendStatusLine(pending_);
                if (!status_line_seen_) {
                    return pending_.size() > ResponseParser::kMostHeadBytes
                               ? error_code(http::error::header_limit)
                               : error_code();
                }
            }
            error_code error;
            pending_.erase(0, parser_->put(boost::asio::buffer(pending_), error));
            if (error) {
                return error == http::error::need_more ? error_code() : error;
            }
            if (!parser_->is_done() || !Interim()) {
                return {};
            }
            Restart();
        }
    }

    std::string& body_;
    std::uint64_t max_body_bytes_;
    bool head_request_;
    std::optional<ResponseParser> parser_;
    std::string pending_;
    bool status_line_seen_ = false;
    bool received_ = false;
};

LONG ParseErrorCode(const error_code& error) {
    if (error == http::error::body_limit || error == http::error::header_limit ||
        error == http::error::partial_message || error == http::error::end_of_stream) {
        return ERROR_INTERNET_CONNECTION_ABORTED;
    }
    return ERROR_HTTP_INVALID_SERVER_RESPONSE;
}

bool IsFollowedRedirect(const ResponseParser& parser) {
    constexpr int kFollowed[] = {300, 301, 302, 303, 307, 308};
    return !parser.Location().empty() && std::find(std::begin(kFollowed), std::end(kFollowed),
                                                   parser.Status()) != std::end(kFollowed);
}

// Reads until the answer is complete, or until its head when that head is a redirect to follow.
LONG ReadAnswer(HttpConnection& connection, AnswerReader& reader, const HttpTransfer& transfer,
                Clock::time_point deadline) {
    for (;;) {
        std::string_view bytes;
        if (const LONG error =
                connection.Receive(bytes, Milliseconds(transfer.limits.receive_ms), deadline)) {
            return error;
        }
        if (const error_code error = bytes.empty() ? reader.End() : reader.Take(bytes)) {
            return ParseErrorCode(error);
        }
        if (reader.Done() || bytes.empty() ||
            (transfer.follow_redirects && reader.HeadComplete() &&
             IsFollowedRedirect(reader.Parser()))) {
            return 0;
        }
    }
}

struct Asked {
    bool received = false;  // some byte of an answer came
    bool reusable = false;  // the connection may carry the next request
    std::optional<std::string> redirect;
};

// One request on an open connection.
Asked Ask(HttpConnection& connection, const HttpTransfer& transfer, const HttpUrl& url,
          const std::optional<HttpUrl>& proxy, Clock::time_point deadline, HttpOutcome& outcome) {
    Asked asked;
    const LONG send_error = connection.Send(RequestHead(transfer, url, proxy),
                                            transfer.has_body ? transfer.body : std::string_view(),
                                            Milliseconds(transfer.limits.send_ms), deadline);
    if (send_error == ERROR_INTERNET_TIMEOUT) {
        outcome.open_error = send_error;
        return asked;
    }
    // A peer that stops taking the request may have answered first (refusing its size, say), so
    // a failed send still reads what came.
    AnswerReader reader(outcome.body, transfer.limits.max_body_bytes, transfer.verb == "HEAD");
    const LONG read_error = ReadAnswer(connection, reader, transfer, deadline);
    asked.received = reader.Received();
    const ResponseParser& answer = reader.Parser();
    outcome.status_code = static_cast<DWORD>(answer.Status());
    if (!reader.HeadComplete()) {
        outcome.open_error = send_error != 0 ? send_error : read_error;
        return asked;
    }
    outcome.status_text = answer.Reason();
    outcome.read_error = read_error;
    if (transfer.follow_redirects && IsFollowedRedirect(answer)) {
        asked.redirect = url.Resolve(answer.Location());
        return asked;
    }
    asked.reusable = send_error == 0 && read_error == 0 && reader.LeavesConnectionOpen();
    return asked;
}

// One request, on a connection kept from an earlier exchange with the peer or a new one; the
// connection is kept again when the answer leaves it open. Gives the address a followed
// redirect points to, if any.
std::optional<std::string> Exchange(const HttpTransfer& transfer, const HttpUrl& url,
                                    const std::optional<HttpUrl>& proxy, Clock::time_point deadline,
                                    HttpOutcome& outcome) {
    const HttpUrl& peer = proxy ? *proxy : url;
    ConnectionPool& pool = ConnectionPool::ThisThread();
    if (std::unique_ptr<HttpConnection> kept = pool.Take(peer.host, peer.port)) {
        Asked asked = Ask(*kept, transfer, url, proxy, deadline, outcome);
        if (asked.reusable) {
            pool.Give(peer.host, peer.port, std::move(kept));
        }
        // A kept connection that ended without a byte of an answer was closed by the peer as
        // the request went out: the quiet check cannot see a close the peer makes a moment
        // after its answer without saying so. The request goes out again on a new connection, a
        // POST too, as curl and browsers resend it. One whose answer is only late stays as it
        // failed: the peer may be acting on it, and a report sent again would be stored twice.
        if (asked.received || outcome.open_error == ERROR_INTERNET_TIMEOUT) {
            return asked.redirect;
        }
        outcome = HttpOutcome();
    }
    auto connection = std::make_unique<HttpConnection>();
    if (const LONG error = connection->Connect(
            peer.host, peer.port,
            std::min(Clock::now() + Milliseconds(transfer.limits.connect_ms), deadline))) {
        outcome.open_error = error;
        return std::nullopt;
    }
    Asked asked = Ask(*connection, transfer, url, proxy, deadline, outcome);
    if (asked.reusable) {
        pool.Give(peer.host, peer.port, std::move(connection));
    }
    return asked.redirect;
}

}  // namespace

HttpOutcome Perform(const HttpTransfer& transfer) {
    const Clock::time_point deadline = Clock::now() + Milliseconds(transfer.limits.total_ms);
    HttpOutcome outcome;
    std::string address = transfer.url;
    for (int redirects = 0;; ++redirects) {
        outcome = HttpOutcome();
        HttpUrl url;
        std::optional<HttpUrl> proxy;
        outcome.open_error = HttpUrl::Parse(address, url);
        if (outcome.open_error == 0) {
            outcome.open_error = ChooseProxy(transfer.proxy, url, proxy);
        }
        if (outcome.open_error != 0) {
            break;
        }
        std::optional<std::string> redirect = Exchange(transfer, url, proxy, deadline, outcome);
        if (!redirect) {
            break;
        }
        if (redirects == kMostRedirects) {
            outcome.open_error = ERROR_INTERNET_INTERNAL_ERROR;
            break;
        }
        address = std::move(*redirect);
    }
    if (outcome.open_error != 0) {
        outcome.body.clear();
    }
    return outcome;
}

}  // namespace platform::inet
