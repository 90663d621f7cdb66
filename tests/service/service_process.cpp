#include "service_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

extern char** environ;

namespace kvo::service::testing {

ServiceProcess::ServiceProcess(const std::string& program, const std::filesystem::path& data,
                               const std::filesystem::path& plugins, const std::string& log,
                               const std::vector<std::string>& extra) {
    std::vector<std::string> args = {program, "--listen", "127.0.0.1:0", "--data", data.string()};
    if (!plugins.empty())
        args.insert(args.end(), {"--plugins", plugins.string()});
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // The first line is "kvo-service listening on HOST:PORT".
    std::string line;
    char c = 0;
    while (spawned == 0 && read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(out[0]);
    if (spawned != 0 || line.find(':') == std::string::npos) {
        if (spawned == 0)
            Kill();
        throw std::runtime_error("kvo-service did not start: " + line);
    }
    port_ = std::stoi(line.substr(line.rfind(':') + 1));
}

ServiceProcess::~ServiceProcess() {
    if (pid_ > 0)
        Kill();
}

int ServiceProcess::Stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ServiceProcess::Signal(int signal_number) {
    kill(pid_, signal_number);
}

void ServiceProcess::Kill() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
}

}  // namespace kvo::service::testing
