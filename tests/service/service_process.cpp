/*
 * Starts the service as a child process, learns its port from the first line it prints, and
 * afterwards controls it through signals. The constructor blocks on that line, so a constructed
 * object has a usable port.
 */
#include "service_process.h"

#include <signal.h>

#include <stdexcept>
#include <vector>

namespace kvo::service::testing {

namespace {

std::vector<std::string> Arguments(const std::string& program, const std::filesystem::path& data,
                                   const std::filesystem::path& plugins,
                                   const std::vector<std::string>& extra) {
    // Port 0 lets the system pick a free port, which is why it must be read back.
    std::vector<std::string> args = {program, "--listen", "127.0.0.1:0", "--data", data.string()};
    if (!plugins.empty()) {
        args.insert(args.end(), {"--plugins", plugins.string()});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

}  // namespace

ServiceProcess::ServiceProcess(const std::string& program, const std::filesystem::path& data,
                               const std::filesystem::path& plugins, const std::string& log,
                               const std::vector<std::string>& extra)
    : process_(Arguments(program, data, plugins, extra), {.pipe_output = true, .error_file = log}) {
    // The first line is "kvo-service listening on HOST:PORT".
    const std::string line = process_.ReadLine().value_or("");
    process_.CloseOutput();
    // A missing line was turned into "", so it ends up here too. The child is killed before the
    // exception leaves.
    if (line.find(':') == std::string::npos) {
        Kill();
        throw std::runtime_error("kvo-service did not start: " + line);
    }
    port_ = std::stoi(line.substr(line.rfind(':') + 1));
}

int ServiceProcess::Stop() {
    return process_.Stop(SIGTERM);
}

int ServiceProcess::pid() const {
    return process_.pid();
}

void ServiceProcess::Signal(int signal_number) {
    // Returns at once, unlike Stop and Kill; callers must wait for the effect themselves.
    kill(process_.pid(), signal_number);
}

void ServiceProcess::Kill() {
    process_.Stop(SIGKILL);
}

}  // namespace kvo::service::testing
