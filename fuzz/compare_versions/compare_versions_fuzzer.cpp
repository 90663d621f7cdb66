// Compares two arbitrary version texts (the input split at its first line feed) and checks what
// any comparison must hold: a result of -1, 0 or +1, swapping the texts swaps the result, and a
// text equals itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "session/library_version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t split = input.find('\n');
    std::string installed(input.substr(0, split));
    std::string required(split == std::string_view::npos ? "" : input.substr(split + 1));
    int forward = kvo::CompareVersions(installed, required);
    int backward = kvo::CompareVersions(required, installed);
    if (forward < -1 || forward > 1 || forward != -backward ||
        kvo::CompareVersions(installed, installed) != 0) {
        std::abort();
    }
    return 0;
}
