/*
 * Looks up header fields and query parameters by name, with a linear scan that copies nothing. The
 * view Header returns points into the request's own strings, so it is good only while the request
 * lives and its headers stay unchanged.
 */
#include "http_request.h"

#include <algorithm>
#include <cctype>

namespace kvo::service {

namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::string_view HttpRequest::Header(std::string_view name) const {
    for (const auto& [field, value] : headers) {
        if (SameIgnoringCase(field, name)) {
            return value;
        }
    }
    return {};
}

bool HttpRequest::HasQueryParameter(std::string_view name) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        const size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        // Without "=" the find gives npos and the whole pair is the name: in "a=1&WSDL" the second
        // pass compares "WSDL", which matches "wsdl". Names are compared raw, not percent-decoded.
        if (SameIgnoringCase(pair.substr(0, pair.find('=')), name)) {
            return true;
        }
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
    return false;
}

}  // namespace kvo::service
