#include "inet/response_parser.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>

#include <algorithm>
#include <cctype>
#include <limits>

namespace platform::inet {

namespace http = boost::beast::http;

ResponseParser::ResponseParser(std::string& body, std::uint64_t max_body_bytes)
    : body_(body), max_body_bytes_(max_body_bytes) {
    header_limit(kMostHeadBytes);
    // The bound is this class's, so the bytes up to it are kept. (Not boost::none: this Beast
    // compares a length against an empty limit as beyond it.)
    body_limit(std::numeric_limits<std::uint64_t>::max());
    eager(true);
}

bool ResponseParser::MendStatusLine(std::string& pending) {
    const std::size_t end = pending.find('\n');
    if (end == std::string::npos) {
        return false;
    }
    const std::size_t line_end = end > 0 && pending[end - 1] == '\r' ? end - 1 : end;
    // "HTTP/1.1 200" is twelve characters: version, space, three digits.
    constexpr std::size_t kCodeEnd = 12;
    auto digit = [&pending](std::size_t i) {
        return std::isdigit(static_cast<unsigned char>(pending[i])) != 0;
    };
    if (line_end == kCodeEnd && pending.starts_with("HTTP/") && pending[8] == ' ' && digit(9) &&
        digit(10) && digit(11)) {
        pending.insert(kCodeEnd, 1, ' ');
    }
    return true;
}

void ResponseParser::on_response_impl(int code, string_view reason, int, error_code&) {
    status_ = code;
    reason_.assign(reason.data(), reason.size());
}

void ResponseParser::on_field_impl(http::field name, string_view, string_view value, error_code&) {
    if (name == http::field::location) {
        location_.assign(value.data(), value.size());
    }
}

// Room for a body of the announced length, so it arrives without regrowing; a length beyond
// what is likely true earns no more than a modest reservation.
void ResponseParser::on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                                       error_code&) {
    constexpr std::uint64_t kMostReserved = 16 << 20;
    if (content_length) {
        body_.reserve(body_.size() + std::min({*content_length, max_body_bytes_, kMostReserved}));
    }
}

std::size_t ResponseParser::on_body_impl(string_view bytes, error_code& error) {
    const std::uint64_t room =
        max_body_bytes_ - std::min<std::uint64_t>(max_body_bytes_, body_.size());
    if (bytes.size() > room) {
        body_.append(bytes.data(), room);
        body_too_large_ = true;
        error = http::error::body_limit;
        return room;
    }
    body_.append(bytes.data(), bytes.size());
    return bytes.size();
}

std::size_t ResponseParser::on_chunk_body_impl(std::uint64_t, string_view bytes,
                                               error_code& error) {
    return on_body_impl(bytes, error);
}

}  // namespace platform::inet
