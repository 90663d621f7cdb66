// The main job (scripts/main-job) played against installed programs only: the kvo-service and
// kvo found in `bin`, each finding its control module and plug-ins where it is installed. A
// fresh prefix and data folder under `work`.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kvo::install::testing {

struct MainJobRun {
    std::vector<std::string> answers;       // the result of each page-script call, in order
    std::vector<std::string> report_types;  // of the reports the service stored, in order
    std::string installation;               // `kvo reg query HKLM\software\Kelvora` after the job
    std::string log;                        // what went wrong, for the test's message
};

MainJobRun RunMainJob(const std::filesystem::path& bin, const std::filesystem::path& work);

// Checks what every run of the main job must show; `prefix_lib` is where the setup program put
// the plug-ins.
void ExpectMainJobDone(const MainJobRun& run, const std::filesystem::path& prefix_lib);

}  // namespace kvo::install::testing
