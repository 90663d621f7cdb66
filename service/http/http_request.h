// One HTTP request as the endpoints see it, whatever engine read it: the method, the path
// (percent-decoded), the raw query, the header fields and the whole body.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvo::service {

struct HttpRequest {
    std::string method;  // as sent, e.g. "GET"
    std::string path;    // decoded, without the query
    std::string query;   // raw, after "?"; empty when none
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string remote_address;

    // The first field of that name, compared without regard to case; empty when absent.
    std::string_view Header(std::string_view name) const;
    // Whether the query has a parameter of that name (without regard to case), with or
    // without a value.
    bool HasQueryParameter(std::string_view name) const;
};

}  // namespace kvo::service
