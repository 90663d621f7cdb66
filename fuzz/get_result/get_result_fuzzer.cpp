// Cuts a result out of an arbitrary answer and decodes it, as GetResult does. The input is two
// length bytes, the open tag, the close tag and then the answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/web_service.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t open_size = static_cast<std::uint8_t>(input[0]) % 32;
    const std::size_t close_size = static_cast<std::uint8_t>(input[1]) % 32;
    input.remove_prefix(2);
    if (input.size() < open_size + close_size) {
        return 0;
    }
    const std::string_view open = input.substr(0, open_size);
    const std::string_view close = input.substr(open_size, close_size);
    const std::string_view response = input.substr(open_size + close_size);

    std::string result = "stale";
    const bool found = kvo::WebService::CutResult(response, open, close, result);
    if (found != (response.find(open) != std::string_view::npos &&
                  response.find(close) != std::string_view::npos)) {
        std::abort();
    }
    if (!found) {
        return 0;
    }
    // The result is the text right after the first open tag.
    if (response.substr(response.find(open) + open.size(), result.size()) != result) {
        std::abort();
    }
    const std::size_t cut = result.size();
    kvo::WebService::DecodeEntities(result);
    if (result.size() > cut) {
        std::abort();
    }
    return 0;
}
