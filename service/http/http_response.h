// One HTTP answer as an endpoint gives it to the engine. `reason` says, for the request log,
// why a 4xx or 5xx was given; it is never sent.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kvo::service {

struct HttpResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;  // besides the ones the engine sets
    std::string body;
    std::string reason;
};

}  // namespace kvo::service
