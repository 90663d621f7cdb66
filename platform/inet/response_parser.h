// Reads one HTTP answer off the wire with Beast's parser: status, reason and Location from the
// head, the body (content-length, chunked or up to the close) appended to a caller's string and
// cut at a bound.
//     std::string body;
//     platform::inet::ResponseParser parser(body, 1 << 20);
//     parser.put(boost::asio::buffer(bytes), error);
#pragma once

#include <boost/beast/http/basic_parser.hpp>

#include <cstdint>
#include <string>

namespace platform::inet {

class ResponseParser : public boost::beast::http::basic_parser<false> {
  public:
    // The most bytes a head may take; a longer one fails with http::error::header_limit.
    static constexpr std::uint32_t kMostHeadBytes = 256 << 10;

    // Body bytes beyond `max_body_bytes` are refused with http::error::body_limit.
    ResponseParser(std::string& body, std::uint64_t max_body_bytes);

    // A status line without a reason ("HTTP/1.1 200") gets the space the parser wants after the
    // code. False while `pending` does not yet hold the whole first line.
    static bool MendStatusLine(std::string& pending);

    int Status() const { return status_; }
    const std::string& Reason() const { return reason_; }
    const std::string& Location() const { return location_; }
    bool BodyTooLarge() const { return body_too_large_; }

  private:
    using error_code = boost::beast::error_code;
    using string_view = boost::beast::string_view;

    void on_request_impl(boost::beast::http::verb, string_view, string_view, int,
                         error_code&) override {}
    void on_response_impl(int code, string_view reason, int version, error_code& error) override;
    void on_field_impl(boost::beast::http::field name, string_view name_text, string_view value,
                       error_code& error) override;
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                           error_code& error) override;
    std::size_t on_body_impl(string_view bytes, error_code& error) override;
    void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, string_view bytes, error_code& error) override;
    void on_finish_impl(error_code&) override {}

    std::string& body_;
    std::uint64_t max_body_bytes_;
    int status_ = 0;
    std::string reason_;
    std::string location_;
    bool body_too_large_ = false;
};

}  // namespace platform::inet
