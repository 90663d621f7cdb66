/*
 * Passes a command to the shared runner and turns its exceptions into a result with exit code -1,
 * so callers check one value whether or not the program started.
 */
#include "process_runner.h"

#include <exception>

#include "support/child_process.h"

namespace kvo::service::testing {

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment) {
    try {
        kvo::testing::ProgramRun run =
            kvo::testing::RunProgram(argv, {.environment = environment, .error_into_output = true});
        return {run.status, std::move(run.out)};
    } catch (const std::exception& e) {
        return {-1, e.what()};
    }
}

}  // namespace kvo::service::testing
