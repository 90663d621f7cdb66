// kvo-service started as a program of its own on an ephemeral 127.0.0.1 port, for tests that
// need the whole process: killing it, or a control talking to it from another process.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace kvo::service::testing {

class ServiceProcess {
  public:
    // Returns once the service listens. Its request log goes to `log` (default: nowhere). An
    // empty `plugins` leaves the service its own default plug-in folder; `extra` options follow.
    ServiceProcess(const std::string& program, const std::filesystem::path& data,
                   const std::filesystem::path& plugins, const std::string& log = "/dev/null",
                   const std::vector<std::string>& extra = {});

    int port() const { return port_; }
    int pid() const;
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    void Signal(int signal_number);
    // SIGKILL, then waits for the process.
    void Kill();
    // SIGTERM, then waits: the service finishes the requests it is serving and exits.
    // Returns the exit status.
    int Stop();

  private:
    kvo::testing::ChildProcess process_;
    int port_ = 0;
};

}  // namespace kvo::service::testing
