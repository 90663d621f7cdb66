// The fleet API's query parameters on arbitrary query strings: every name the string holds and
// the ones the API asks for are read as text and as counts, and decoding never grows the text.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "query_parameters.h"

namespace {

void ReadName(const kvo::service::QueryParameters& query, const std::string& name) {
    const std::string value = query.Get(name, "fallback");
    if (!query.Has(name) && value != "fallback") {
        __builtin_trap();  // an absent name must give the fallback
    }
    try {
        const std::size_t count = query.Count(name, 7, 1000);
        if (count < 1 || count > 1000) {
            __builtin_trap();  // a count outside the bounds passed
        }
    } catch (const std::invalid_argument&) {
        // a value that is no count is refused with the parameter's name
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (kvo::service::QueryParameters::Decode(input).size() > input.size()) {
        __builtin_trap();
    }
    const kvo::service::QueryParameters query(input);
    for (const char* name :
         {"after", "buckets", "format", "level", "limit", "q", "test", "value"}) {
        ReadName(query, name);
    }
    for (std::string_view rest = input; !rest.empty();) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const std::string name =
            kvo::service::QueryParameters::Decode(pair.substr(0, pair.find('=')));
        if (!pair.empty() && !query.Has(name)) {
            __builtin_trap();  // a parameter given is not found
        }
        ReadName(query, name);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
    return 0;
}
