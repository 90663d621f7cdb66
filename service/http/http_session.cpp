#include "http_session.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <cctype>
#include <ctime>
#include <exception>
#include <thread>

#include "metrics/service_metrics.h"

namespace kvo::service {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

// After our last answer, how long the client's leftovers are read and dropped before the
// connection is closed (closing with unread data would reset the answer away).
constexpr auto kLinger = std::chrono::seconds(2);
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// Room for a usual request at once, so its header and body come in one read, not in 512-byte
// steps; only a connection in the middle of a request holds it.
constexpr size_t kFirstRead = 4096;

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// One pass, so decoded text is not decoded again: "%2F" gives 2 * 16 + 15 = 47, a slash, and
// "%2541" gives "%41". A "%" without two hex digits after it stays as it is.
std::string PercentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const int high = text[i] == '%' && i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
        const int low = high >= 0 ? HexValue(text[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The path of an origin-form target, or of an absolute-form one ("http://host/path").
std::string_view PathPart(std::string_view target) {
    if (target.starts_with("http://") || target.starts_with("https://")) {
        // Looking past the "//" skips the scheme and the host: a target ending in host/a?b gives
        // "/a?b", and one with no further slash gives "/".
        const size_t slash = target.find('/', target.find("//") + 2);
        return slash == std::string_view::npos ? "/" : target.substr(slash);
    }
    return target;
}

// The client closed (or half-closed) or reset the connection before its request was whole.
bool ClientWentAway(error_code error) {
    return error == http::error::end_of_stream || error == http::error::partial_message ||
           error == asio::error::operation_aborted || error == asio::error::connection_reset;
}

std::string_view View(boost::beast::string_view text) {
    return {text.data(), text.size()};
}

// The Date field every answer carries (RFC 9110); each thread formats it once a second.
std::string_view HttpDate() {
    thread_local std::time_t second = 0;
    thread_local char date[40] = {};
    const std::time_t now = std::time(nullptr);
    if (now != second) {
        second = now;
        std::tm utc{};
        gmtime_r(&now, &utc);
        std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    }
    return date;
}

// Every session's socket runs on one of the server's io_contexts.
asio::io_context::executor_type LoopOf(asio::ip::tcp::socket& socket) {
    return *socket.get_executor().target<asio::io_context::executor_type>();
}

std::string SecondsText(std::chrono::seconds seconds) {
    return std::to_string(seconds.count()) + " s";
}

}  // namespace

template <class Stream>
Stream BasicHttpSession<Stream>::MakeStream(asio::ip::tcp::socket&& socket,
                                            asio::ssl::context* tls) {
    if constexpr (kTls) {
        return Stream(std::move(socket), *tls);
    } else {
        return std::move(socket);
    }
}

template <class Stream>
BasicHttpSession<Stream>::BasicHttpSession(asio::ip::tcp::socket socket,
                                           std::shared_ptr<asio::ssl::context> tls,
                                           std::string client, ConnectionLimiter::Slot slot,
                                           const HttpSessionContext& context)
    : tls_(std::move(tls)),
      stream_(MakeStream(std::move(socket), tls_.get())),
      deadline_(stream_.get_executor()),
      client_(std::move(client)),
      slot_(std::move(slot)),
      context_(context) {}

template <class Stream>
BasicHttpSession<Stream>::~BasicHttpSession() {
    if (busy_) {
        --context_.busy_requests;
    }
}

template <class Stream>
void BasicHttpSession<Stream>::Begin(std::optional<std::string> refusal) {
    error_code ignored;
    // Answers are small and written at once; without this a kept-alive client waits for
    // delayed acknowledgements.
    Socket().set_option(asio::ip::tcp::no_delay(true), ignored);
    if constexpr (kTls) {
        Arm(context_.settings.header_timeout);
        stream_.async_handshake(
            asio::ssl::stream_base::server,
            [self = this->shared_from_this(), refusal = std::move(refusal)](error_code error) {
                if (error) {
                    self->CloseNow();  // no request came, so nothing to log or answer
                } else {
                    self->Serve(refusal);
                }
            });
    } else {
        Serve(std::move(refusal));
    }
}

template <class Stream>
void BasicHttpSession<Stream>::Serve(std::optional<std::string> refusal) {
    if (!refusal) {
        AwaitRequest(/*kept_alive=*/false);
        return;
    }
    started_ = Clock::now();
    HttpResponse response = context_.handler.Refusal(503, *refusal, RequestSoFar());
    response.reason = std::move(*refusal);
    Send(std::move(response), /*keep_alive=*/false);
}

template <class Stream>
void BasicHttpSession<Stream>::AwaitRequest(bool kept_alive) {
    if (context_.stopping && kept_alive) {
        CloseGracefully();
        return;
    }
    parser_.reset();
    method_ = "-";
    path_.clear();
    query_.clear();
    reason_.clear();
    bytes_in_ = 0;
    if (buffer_.size() > 0) {
        // A pipelined request is already here.
        started_ = Clock::now();
        Arm(context_.settings.header_timeout);
        ReadHeader();
        return;
    }
    if constexpr (kTls) {
        // OpenSSL may hold bytes it decrypted that the socket no longer shows as readable, so
        // the header is read at once: a kept-alive connection's wait and its header share the
        // idle time.
        Arm(kept_alive ? context_.settings.idle_timeout : context_.settings.header_timeout);
        started_ = Clock::now();
        ReadHeader();
        return;
    }
    // An idle connection keeps no buffer: it waits for the socket to turn readable.
    buffer_.shrink_to_fit();
    // A new connection's header deadline runs from its start; a kept-alive one waits its idle
    // time for the first byte, and its header deadline runs from there.
    Arm(kept_alive ? context_.settings.idle_timeout : context_.settings.header_timeout);
    started_ = Clock::now();
    Socket().async_wait(asio::ip::tcp::socket::wait_read,
                        [self = this->shared_from_this(), kept_alive](error_code error) {
                            self->OnReadable(kept_alive, error);
                        });
}

template <class Stream>
void BasicHttpSession<Stream>::OnReadable(bool kept_alive, error_code error) {
    if (error) {
        // The idle time ran out (or the server stops) before a request began: nothing to answer.
        CloseNow();
        return;
    }
    if (kept_alive) {
        started_ = Clock::now();
        Arm(context_.settings.header_timeout);
    }
    ReadHeader();
}

template <class Stream>
void BasicHttpSession<Stream>::ReadHeader() {
    if (!busy_) {
        busy_ = true;
        ++context_.busy_requests;
    }
    if (buffer_.capacity() < kFirstRead) {
        buffer_.reserve(kFirstRead);
    }
    parser_ = std::make_unique<http::request_parser<http::string_body>>();
    parser_->header_limit(static_cast<std::uint32_t>(context_.settings.max_header_bytes));
    parser_->body_limit(context_.settings.max_body_bytes);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](error_code error, size_t) { self->OnHeader(error); });
}

template <class Stream>
std::string BasicHttpSession<Stream>::HeaderProblem(int& status) const {
    const auto& request = parser_->get();
    const size_t line_limit = context_.settings.max_header_line_bytes;
    if (request.target().size() > line_limit) {
        status = 414;
        return "request line over " + std::to_string(line_limit) + " bytes";
    }
    size_t fields = 0;
    for (const auto& field : request) {
        if (++fields > context_.settings.max_header_fields) {
            status = 431;
            return "more than " + std::to_string(context_.settings.max_header_fields) +
                   " header lines";
        }
        if (field.name_string().size() + 2 + field.value().size() > line_limit) {
            status = 431;
            return "header line over " + std::to_string(line_limit) + " bytes";
        }
    }
    return {};
}

template <class Stream>
void BasicHttpSession<Stream>::OnHeader(error_code error) {
    const HttpSettings& settings = context_.settings;
    if (expired_ && !parser_->got_some()) {
        CloseNow();  // a kept-alive TLS connection that sent nothing in its idle time
        return;
    }
    if (expired_) {
        Fail(408, "header not complete within " + SecondsText(settings.header_timeout));
        return;
    }
    if (ClientWentAway(error)) {
        CloseNow();  // before a whole header: no request to answer
        return;
    }
    if (error == http::error::header_limit) {
        Fail(431, "header over " + std::to_string(settings.max_header_bytes) + " bytes");
        return;
    }
    // The request line is kept as soon as it is read, so even a refused header names its path.
    if (!parser_->get().target().empty()) {
        const auto& request = parser_->get();
        method_ = std::string(View(request.method_string()));
        const std::string_view target = PathPart(View(request.target()));
        const size_t question = target.find('?');
        path_ = PercentDecoded(target.substr(0, question));
        if (question != std::string_view::npos) {
            query_ = std::string(target.substr(question + 1));
        }
    }
    if (error == http::error::body_limit) {
        Fail(413, "body over " + std::to_string(settings.max_body_bytes) + " bytes");
        return;
    }
    if (error) {
        Fail(400, "malformed request: " + error.message());
        return;
    }
    int status = 0;
    if (std::string problem = HeaderProblem(status); !problem.empty()) {
        Fail(status, std::move(problem));
        return;
    }
    if (parser_->is_done()) {
        HandleRequest();
        return;
    }
    if (boost::beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
        asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                          [self = this->shared_from_this()](error_code write_error, size_t) {
                              if (write_error) {
                                  self->CloseNow();
                              } else {
                                  self->ReadBody();
                              }
                          });
        return;
    }
    ReadBody();
}

template <class Stream>
void BasicHttpSession<Stream>::ReadBody() {
    Arm(context_.settings.body_timeout);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](error_code error, size_t) { self->OnBody(error); });
}

template <class Stream>
void BasicHttpSession<Stream>::OnBody(error_code error) {
    const HttpSettings& settings = context_.settings;
    if (expired_) {
        Fail(408, "body not complete within " + SecondsText(settings.body_timeout));
        return;
    }
    if (error == http::error::body_limit) {
        Fail(413, "body over " + std::to_string(settings.max_body_bytes) + " bytes");
        return;
    }
    if (ClientWentAway(error)) {
        CloseNow();
        return;
    }
    if (error) {
        Fail(400, "malformed body: " + error.message());
        return;
    }
    HandleRequest();
}

template <class Stream>
HttpRequest BasicHttpSession<Stream>::RequestSoFar() const {
    HttpRequest request;
    request.method = method_;
    request.path = path_;
    request.query = query_;
    request.remote_address = client_;
    if (parser_) {
        for (const auto& field : parser_->get()) {
            request.headers.emplace_back(View(field.name_string()), View(field.value()));
        }
    }
    return request;
}

template <class Stream>
void BasicHttpSession<Stream>::HandleRequest() {
    HttpRequest request = RequestSoFar();
    auto& message = parser_->get();
    request.body = std::move(message.body());
    bytes_in_ = request.body.size();
    const bool keep_alive = message.keep_alive();
    const unsigned number = ++request_number_;
    AwaitAnswer(keep_alive);
    // The reply holds the session weakly: the deadline keeps it while the answer is awaited,
    // and a connection that closed meanwhile is not kept for it.
    // The loop's thread is told by its id, not by asking the executor: a late answer may come
    // after the server and its loops are gone, and only the gate may be read then.
    HttpReply reply = [weak = this->weak_from_this(), executor = LoopOf(Socket()),
                       loop_thread = std::this_thread::get_id(), gate = context_.gate, number,
                       keep_alive](HttpResponse response) {
        auto answer = [weak, number, keep_alive, response = std::move(response)]() mutable {
            if (const auto self = weak.lock()) {
                self->OnAnswer(number, std::move(response), keep_alive);
            }
        };
        if (std::this_thread::get_id() == loop_thread) {
            answer();
            return;
        }
        const std::lock_guard lock(gate->mutex);
        if (gate->open) {
            asio::post(executor, std::move(answer));
        }
    };
    try {
        context_.handler.Handle(std::move(request), std::move(reply));
    } catch (const std::exception& e) {
        HttpResponse response = context_.handler.Refusal(500, "internal error", RequestSoFar());
        response.reason = e.what();
        OnAnswer(number, std::move(response), keep_alive);
    }
}

template <class Stream>
void BasicHttpSession<Stream>::AwaitAnswer(bool keep_alive) {
    awaiting_answer_ = true;
    answer_keep_alive_ = keep_alive;
    Arm(context_.settings.answer_timeout);
}

template <class Stream>
void BasicHttpSession<Stream>::OnAnswer(unsigned number, HttpResponse response, bool keep_alive) {
    if (!awaiting_answer_ || number != request_number_) {
        return;  // refused already for taking too long
    }
    awaiting_answer_ = false;
    Send(std::move(response), keep_alive);
}

template <class Stream>
void BasicHttpSession<Stream>::Fail(int status, std::string reason) {
    HttpResponse response = context_.handler.Refusal(status, reason, RequestSoFar());
    response.reason = std::move(reason);
    Send(std::move(response), /*keep_alive=*/false);
}

template <class Stream>
void BasicHttpSession<Stream>::Send(HttpResponse response, bool keep_alive) {
    keep_alive = keep_alive && !context_.stopping;
    parser_.reset();
    response_ = std::make_unique<http::response<http::string_body>>();
    auto& out = *response_;
    out.version(11);
    out.result(static_cast<unsigned>(response.status));
    const std::string_view date = HttpDate();
    out.set(http::field::date, boost::beast::string_view(date.data(), date.size()));
    if (!response.content_type.empty()) {
        out.set(http::field::content_type, response.content_type);
    }
    for (const auto& [name, value] : response.headers) {
        out.set(name, value);
    }
    if (response.status == 503 && out.find(http::field::retry_after) == out.end()) {
        out.set(http::field::retry_after, std::to_string(context_.settings.retry_after.count()));
    }
    out.keep_alive(keep_alive);
    out.body() = std::move(response.body);
    out.prepare_payload();
    if (method_ == "HEAD") {
        out.body().clear();  // the length stays that of the GET answer
    }
    reason_ = std::move(response.reason);
    Arm(context_.settings.write_timeout);
    http::async_write(stream_, out,
                      [self = this->shared_from_this(), keep_alive](error_code error, size_t) {
                          self->OnWritten(error, keep_alive);
                      });
}

template <class Stream>
void BasicHttpSession<Stream>::OnWritten(error_code error, bool keep_alive) {
    const int status = static_cast<int>(response_->result_int());
    const auto duration =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started_);
    ServiceMetrics::Instance().CountRequest(context_.handler.MetricsEndpoint(path_), status,
                                            duration);
    context_.log.Write({.client = client_,
                        .method = method_,
                        .path = path_,
                        .query = query_,
                        .status = status,
                        .bytes_in = bytes_in_,
                        .bytes_out = response_->body().size(),
                        .duration = duration,
                        .reason = reason_});
    response_.reset();
    if (busy_) {
        busy_ = false;
        --context_.busy_requests;
    }
    if (error) {
        CloseNow();
    } else if (keep_alive) {
        AwaitRequest(/*kept_alive=*/true);
    } else {
        CloseGracefully();
    }
}

template <class Stream>
void BasicHttpSession<Stream>::CloseGracefully() {
    Arm(kLinger);
    if constexpr (kTls) {
        // The close_notify, then the client's; a client that never sends one meets the linger.
        stream_.async_shutdown([self = this->shared_from_this()](error_code) { self->CloseNow(); });
        return;
    }
    error_code ignored;
    Socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    buffer_.clear();
    Drain();
}

template <class Stream>
void BasicHttpSession<Stream>::Drain() {
    Socket().async_read_some(buffer_.prepare(4096),
                             [self = this->shared_from_this()](error_code error, size_t) {
                                 if (error) {
                                     self->CloseNow();
                                 } else {
                                     self->Drain();
                                 }
                             });
}

template <class Stream>
void BasicHttpSession<Stream>::CloseNow() {
    Disarm();
    // Before the close, so a client that sees its connection end finds the place free.
    slot_.Release();
    error_code ignored;
    Socket().close(ignored);
}

template <class Stream>
void BasicHttpSession<Stream>::Arm(Clock::duration timeout) {
    expired_ = false;
    deadline_at_ = Clock::now() + timeout;
    // A wait that ends first stays: when it ends it waits again for the rest, so a request's
    // phases (header, body, answer, write, idle) cost no timer operation each.
    if (!timer_waiting_ || timer_at_ > deadline_at_) {
        Wait();
    }
}

template <class Stream>
void BasicHttpSession<Stream>::Wait() {
    const unsigned generation = ++deadline_generation_;
    timer_at_ = deadline_at_;
    timer_waiting_ = true;
    deadline_.expires_at(timer_at_);
    deadline_.async_wait([self = this->shared_from_this(), generation](error_code error) {
        if (generation != self->deadline_generation_) {
            return;  // replaced by a wait for an earlier deadline
        }
        self->timer_waiting_ = false;
        if (error) {
            return;
        }
        if (Clock::now() < self->deadline_at_) {
            self->Wait();
        } else {
            self->Expire();
        }
    });
}

template <class Stream>
void BasicHttpSession<Stream>::Expire() {
    if (awaiting_answer_) {
        HttpResponse response = context_.handler.Refusal(
            503, "no answer within " + SecondsText(context_.settings.answer_timeout),
            RequestSoFar());
        OnAnswer(request_number_, std::move(response), answer_keep_alive_);
        return;
    }
    expired_ = true;
    error_code ignored;
    Socket().cancel(ignored);
}

template <class Stream>
void BasicHttpSession<Stream>::Disarm() {
    ++deadline_generation_;
    timer_waiting_ = false;
    deadline_.cancel();
}

template class BasicHttpSession<PlainStream>;
template class BasicHttpSession<TlsStream>;

}  // namespace kvo::service
