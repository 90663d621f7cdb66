// A bare TCP connection to 127.0.0.1 for tests that must send what no HTTP library would: half
// headers, one byte at a time, pipelined requests, a half-close. Every read is bounded in time.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace kvo::service::testing {

class RawConnection {
  public:
    using Millis = std::chrono::milliseconds;

    // Throws std::runtime_error when the connection can't be made.
    explicit RawConnection(int port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // False once the server has closed or reset the connection.
    bool Send(std::string_view bytes);
    void ShutdownWrite();
    // One whole answer (header and Content-Length body, no body for an answer to HEAD); empty
    // when the connection closes or `limit` passes first.
    std::string ReadResponse(Millis limit = Millis(10000), bool to_head = false);
    // Whether the server closes the connection within `limit`, whatever it sends before.
    bool ClosedWithin(Millis limit);

  private:
    // Reads more into pending_; false on close, error or time-out.
    bool ReadMore(std::chrono::steady_clock::time_point until);

    int fd_ = -1;
    std::string pending_;
};

// The status code of an answer ("HTTP/1.1 431 ..." gives 431), 0 for none.
int StatusOf(const std::string& response);
// The value of a header field of an answer, compared without regard to case; empty if absent.
std::string HeaderOf(const std::string& response, std::string_view name);
// The body of an answer.
std::string BodyOf(const std::string& response);

}  // namespace kvo::service::testing
