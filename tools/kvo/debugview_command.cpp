// kvo debugview: prints the debug output of every process that writes under this prefix, each
// string on its own line after the sender's process id, until SIGINT or SIGTERM.
#include <csignal>
#include <iostream>
#include <string>

#include "command.h"
#include "debug/listener_socket.h"

namespace kvo::tool {

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void RequestStop(int /*signal*/) {
    stop_requested = 1;
}

// Installed without SA_RESTART so a signal also cuts the wait short.
class StopSignals {
  public:
    StopSignals() {
        struct sigaction action {};
        action.sa_handler = RequestStop;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previous_int_);
        sigaction(SIGTERM, &action, &previous_term_);
    }
    ~StopSignals() {
        sigaction(SIGINT, &previous_int_, nullptr);
        sigaction(SIGTERM, &previous_term_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    struct sigaction previous_int_ {};
    struct sigaction previous_term_ {};
};

void Print(const platform::debug::DebugMessage& message) {
    std::cout << "[" << message.pid << "] " << message.text;
    if (message.text.empty() || message.text.back() != '\n') {
        std::cout << '\n';
    }
    std::cout.flush();
}

int RunDebugView(const Arguments& args, const Options& /*options*/) {
    if (!args.empty()) {
        throw UsageError("debugview takes no arguments");
    }
    stop_requested = 0;
    StopSignals signals;
    platform::debug::ListenerSocket socket;
    std::cerr << "kvo debugview: listening on " << socket.Path() << std::endl;
    constexpr int kWaitMs = 200;
    while (stop_requested == 0) {
        if (auto message = socket.Receive(kWaitMs)) {
            Print(*message);
        }
    }
    return 0;
}

const CommandRegistration kRegistration({
    "debugview",
    "debugview",
    "print the debug output of every process under the prefix, until interrupted",
    RunDebugView,
});

}  // namespace

}  // namespace kvo::tool
