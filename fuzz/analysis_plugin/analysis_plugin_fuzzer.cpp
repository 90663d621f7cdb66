// Feeds the analysis plug-in's readers what the web service and the control hand it: the input
// up to the first NUL is the requirements document, the rest the system document; then the test
// is evaluated and written.
#include <cstddef>
#include <cstdint>
#include <string>

#include "analyzer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t split = input.find('\0');
    std::string requirements = input.substr(0, split);
    std::string system = split == std::string::npos ? std::string() : input.substr(split + 1);
    kvo::analysis::Analyzer& analyzer = kvo::analysis::Analyzer::Instance();
    analyzer.SetRequirements(requirements.c_str());
    analyzer.SetSystem(system.c_str());
    analyzer.GetTest(system.c_str());
    kvo::analysis::Analyzer::ResetForTesting();
    return 0;
}
