// What the HTTP engine serves: every whole request goes to Handle, and every request the engine
// refuses itself (a limit crossed, a malformed header, a full house) to Refusal, so the answer
// takes the form the endpoint speaks (a SOAP fault on the SOAP path, plain text elsewhere).
// Both are called from several threads at once.
#pragma once

#include <string_view>

#include "http_request.h"
#include "http_response.h"

namespace kvo::service {

class HttpHandler {
  public:
    virtual ~HttpHandler() = default;

    virtual HttpResponse Handle(const HttpRequest& request) = 0;
    // `request` holds what was read before the refusal: the request line and the header fields
    // when they were (method "-" and an empty path when not), never a body.
    virtual HttpResponse Refusal(int status, std::string_view reason,
                                 const HttpRequest& request) = 0;
};

}  // namespace kvo::service
