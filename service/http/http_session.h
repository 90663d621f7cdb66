// One client connection on the event loop: reads requests one after another (kept alive and
// pipelined), each against a deadline for its header and for its body, hands each whole
// request to the handler and writes the answers in order. A plain connection waiting for a
// request holds no thread and no read buffer; a TLS one (over OpenSSL) holds its buffer, and
// its handshake has the header's deadline.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "connection_limiter.h"
#include "http_handler.h"
#include "http_settings.h"
#include "request_log.h"

namespace kvo::service {

// Lets a handler's thread hand an answer to a loop while the loops exist, and never after.
struct AnswerGate {
    std::mutex mutex;
    bool open = true;
};

// What every session of one server shares.
struct HttpSessionContext {
    HttpHandler& handler;
    const HttpSettings& settings;
    RequestLog& log;
    std::atomic<bool>& stopping;         // set when the server stops: no more keep-alive
    std::atomic<size_t>& busy_requests;  // requests between their first byte and their answer
    std::shared_ptr<AnswerGate> gate;
};

using PlainStream = boost::asio::ip::tcp::socket;
using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

template <class Stream>
class BasicHttpSession : public std::enable_shared_from_this<BasicHttpSession<Stream>> {
  public:
    using Clock = std::chrono::steady_clock;

    // `tls` is the server's TLS context for a TlsStream, unused for a plain one.
    BasicHttpSession(boost::asio::ip::tcp::socket socket,
                     std::shared_ptr<boost::asio::ssl::context> tls, std::string client,
                     ConnectionLimiter::Slot slot, const HttpSessionContext& context);
    ~BasicHttpSession();

    void Start() { Begin(std::nullopt); }
    // Answers 503 at once and closes; for a connection over the caps.
    void Refuse(std::string_view reason) { Begin(std::string(reason)); }

  private:
    static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

    static Stream MakeStream(boost::asio::ip::tcp::socket&& socket, boost::asio::ssl::context* tls);
    boost::asio::ip::tcp::socket& Socket() { return boost::beast::get_lowest_layer(stream_); }
    // The TLS handshake, if any, then the first request or the refusal.
    void Begin(std::optional<std::string> refusal);
    void Serve(std::optional<std::string> refusal);
    void AwaitRequest(bool kept_alive);
    void OnReadable(bool kept_alive, boost::system::error_code error);
    void ReadHeader();
    void OnHeader(boost::system::error_code error);
    void ReadBody();
    void OnBody(boost::system::error_code error);
    // The request as far as it has been read: the request line and header fields when they
    // were, never the body.
    HttpRequest RequestSoFar() const;
    void HandleRequest();
    // The answer to request `number`, unless it came too late and was refused meanwhile.
    void OnAnswer(unsigned number, HttpResponse response, bool keep_alive);
    // While the handler works, the deadline holds the session; past it the client gets 503.
    void AwaitAnswer(bool keep_alive);
    // The refusal for a request the engine could not take whole; closes after the answer.
    void Fail(int status, std::string reason);
    void Send(HttpResponse response, bool keep_alive);
    void OnWritten(boost::system::error_code error, bool keep_alive);
    void CloseGracefully();
    void Drain();
    void CloseNow();

    // The deadline of what the session does now; past it a read or write in progress is
    // cancelled (expired_), or the awaited answer becomes 503.
    void Arm(Clock::duration timeout);
    void Wait();
    void Expire();
    void Disarm();
    // Why the header is refused before its body is read, if it is.
    std::string HeaderProblem(int& status) const;

    std::shared_ptr<boost::asio::ssl::context> tls_;  // outlives the stream made with it
    Stream stream_;
    boost::asio::steady_timer deadline_;
    Clock::time_point deadline_at_;  // of the current phase
    Clock::time_point timer_at_;     // when the timer's wait ends, while timer_waiting_
    bool timer_waiting_ = false;
    unsigned deadline_generation_ = 0;  // of the timer's current wait
    bool expired_ = false;
    std::string client_;
    ConnectionLimiter::Slot slot_;
    HttpSessionContext context_;

    // Only a connection in the middle of a request holds a parser or an answer.
    boost::beast::flat_buffer buffer_;
    std::unique_ptr<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    std::unique_ptr<boost::beast::http::response<boost::beast::http::string_body>> response_;
    bool busy_ = false;  // counted in busy_requests
    unsigned request_number_ = 0;
    bool awaiting_answer_ = false;
    bool answer_keep_alive_ = false;
    Clock::time_point started_;
    std::string method_ = "-";
    std::string path_;
    std::string query_;
    size_t bytes_in_ = 0;
    std::string reason_;
};

extern template class BasicHttpSession<PlainStream>;
extern template class BasicHttpSession<TlsStream>;

}  // namespace kvo::service
