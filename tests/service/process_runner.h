// Runs a program for a test and collects what it wrote, so tests can drive the real minisign
// tool, the setup programs and kvo-service itself.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kvo::service::testing {

struct ProcessResult {
    int exit_code = -1;  // -1 when the program did not exit normally
    std::string output;  // standard output and standard error together
};

// `environment` entries are added to (or replace those of) the test's own environment.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment = {});

}  // namespace kvo::service::testing
