// What the HTTP engine serves: every whole request goes to Handle, which answers through its
// reply once, at once or later from any thread, and every request the engine refuses itself (a
// limit crossed, a malformed header, a full house) to Refusal, so the answer takes the form the
// endpoint speaks (a SOAP fault on the SOAP path, plain text elsewhere). Both are called from
// several threads at once.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "http_request.h"
#include "http_response.h"

namespace kvo::service {

// Sends the answer on the connection's own loop; callable from any thread, once. An answer
// given after the connection closed or the server stopped goes nowhere.
using HttpReply = std::function<void(HttpResponse)>;

class HttpHandler {
  public:
    virtual ~HttpHandler() = default;

    virtual void Handle(HttpRequest request, HttpReply reply) = 0;
    // `request` holds what was read before the refusal: the request line and the header fields
    // when they were (method "-" and an empty path when not), never a body.
    virtual HttpResponse Refusal(int status, std::string_view reason,
                                 const HttpRequest& request) = 0;
    // The metrics' index of the endpoint that answers `path`; 0 ("none") for a handler that
    // names none.
    virtual std::size_t MetricsEndpoint(const std::string& /*path*/) const { return 0; }
};

}  // namespace kvo::service
