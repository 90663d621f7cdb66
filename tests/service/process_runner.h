// Runs a program for a test and collects what it wrote, so tests can drive the real minisign
// tool, the setup programs and kvo-service itself: support/child_process.h's RunProgram with
// both outputs in one text, as the service's tests read them.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kvo::service::testing {

struct ProcessResult {
    int exit_code = -1;  // or 128 + the signal that ended the program; -1 when it could not start
    std::string output;  // standard output and standard error together; why it could not start
};

// `environment` entries are added to (or replace those of) the test's own environment.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment = {});

}  // namespace kvo::service::testing
