// The response parser on arbitrary server bytes, fed in two pieces as they may arrive, with a
// status line mended first when it lacks a reason.
#include <boost/asio/buffer.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

#include "inet/response_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string body;
    platform::inet::ResponseParser parser(body, 4096);
    std::string pending = input.substr(0, size / 2);
    boost::beast::error_code error;
    for (const std::string& piece : {std::string(), input.substr(size / 2)}) {
        pending += piece;
        if (parser.is_done() ||
            (!parser.got_some() && !platform::inet::ResponseParser::MendStatusLine(pending))) {
            continue;
        }
        pending.erase(0, parser.put(boost::asio::buffer(pending), error));
        if (error && error != boost::beast::http::error::need_more) {
            return 0;
        }
    }
    if (parser.got_some() && !parser.is_done()) {
        parser.put_eof(error);
    }
    if (body.size() > 4096) {
        __builtin_trap();  // the bound let more through
    }
    return 0;
}
