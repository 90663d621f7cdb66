// Programs that tests and benchmarks start. RunProgram runs one to its end and keeps its status
// and outputs; a ChildProcess runs one in the background, spoken to through pipes, until it is
// stopped or the object goes:
//     ProgramRun run = RunProgram({KVO_TOOL, "reg", "query", key}, "input");  // run.status, .out
//     ChildProcess service({KVO_SERVICE, "--listen", "127.0.0.1:0"}, {.pipe_output = true});
//     std::optional<std::string> line = service.ReadLine();
//     int status = service.Stop(SIGTERM);
// A program named without a slash is looked up on PATH. The descriptors opened here for a child
// are close-on-exec, so each child gets only its own standard three.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvo::testing {

struct ChildOptions {
    // Added to, or replacing entries of, this process's environment.
    std::map<std::string, std::string> environment{};
    // Standard input from a pipe written through input(); else this process's own.
    bool pipe_input = false;
    // Standard output into a pipe read through output() and the Read calls; else this process's.
    bool pipe_output = false;
    // Standard error appended to this file ("/dev/null" drops it); empty: this process's own.
    std::filesystem::path error_file{};
};

class ChildProcess {
  public:
    // Throws std::runtime_error "cannot start PROGRAM: reason" when the program cannot run.
    explicit ChildProcess(std::vector<std::string> argv, const ChildOptions& options = {});
    // Runs `body` in a forked copy of this process, which then exits with status 0. Make what
    // the body needs before: in a threaded test the copy should only make system calls.
    static ChildProcess Fork(const std::function<void()>& body);
    // A child still running is killed; the pipes are closed.
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // This end of the pipes, -1 when there is none.
    int input() const { return input_; }
    int output() const { return output_; }
    void CloseInput();
    void CloseOutput();

    // Standard output up to the next line feed, without it; std::nullopt when the output ended
    // before one.
    std::optional<std::string> ReadLine();
    // Reads standard output until what was read holds `expected`, the output ends or `limit`
    // passes; returns all this object has read so far.
    std::string ReadUntil(std::string_view expected, std::chrono::milliseconds limit);

    // Whether the child has ended, without waiting for it.
    bool HasEnded();
    // Waits for the end: the exit status, or 128 + the signal that ended it, as a shell says.
    int Wait();
    // Sends the signal, then waits (Wait's result).
    int Stop(int signal_number);

  private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    void Release();

    pid_t pid_ = -1;
    int status_ = -1;  // once ended
    int input_ = -1;
    int output_ = -1;
    std::string read_;  // what ReadUntil has read
};

struct ProgramRun {
    int status = -1;  // the exit status, or 128 + the signal that ended the program
    std::string out;
    std::string err;  // empty when error_into_output
};

struct RunOptions {
    std::string input{};  // all of standard input
    // Added to, or replacing entries of, this process's environment.
    std::map<std::string, std::string> environment{};
    // Standard error into `out`, interleaved as written, as a terminal shows both.
    bool error_into_output = false;
};

// Runs the program to its end; argv[0] is the program. Throws as ChildProcess does.
ProgramRun RunProgram(std::vector<std::string> argv, const RunOptions& options = {});
inline ProgramRun RunProgram(std::vector<std::string> argv, std::string input) {
    return RunProgram(std::move(argv), RunOptions{.input = std::move(input)});
}

}  // namespace kvo::testing
