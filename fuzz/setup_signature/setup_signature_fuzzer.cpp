// Feeds arbitrary bytes as a public key line followed by a downloaded .minisig file to the setup
// signature check. The check must either refuse with kvo::Error or accept; a signature it accepts
// must be refused for any other program, so a parsing slip can never let unsigned bytes through.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/error.h"
#include "session/setup_signature.h"

namespace {

// The program the seeds in corpus/ were signed over, with the key their first line holds.
constexpr std::string_view kProgram = "kvo fuzz program\n";

bool Accepted(std::string_view key, std::string_view program, std::string_view signature) {
    try {
        kvo::SetupSignature::Check(key, program, signature);
        return true;
    } catch (const kvo::Error&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t end_of_key = input.find('\n');
    if (end_of_key == std::string_view::npos)
        return 0;
    const std::string_view key = input.substr(0, end_of_key);
    const std::string_view signature = input.substr(end_of_key + 1);
    if (Accepted(key, kProgram, signature) && Accepted(key, "kvo fuzz program!\n", signature))
        std::abort();
    return 0;
}
