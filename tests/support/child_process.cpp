/*
 * Starts programs through posix_spawnp, or a copy of this process through fork, and collects how
 * they end. The ChildProcess constructor and RunProgram both go through Start, each passing a
 * callback that wires the child's standard streams: to pipes for a child that is talked to, to
 * memory files for a run to the end. WaitFor gives both the same status number. In a ChildProcess
 * a negative status_ means the child has not been reaped, and the methods that signal or wait
 * check it before they use the pid.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace kvo::testing {

namespace {

// Closes the descriptor it holds when it goes.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // The source is left with -1, so a descriptor has one owner and is closed once.
    Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        // The old descriptor moves into other and is closed when that goes, at the end of the
        // statement for a temporary.
        std::swap(fd_, other.fd_);
        return *this;
    }

    int get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// Reads errno, so call it straight after the failed call.
[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Both ends close-on-exec: a child receives an end only where the file actions place it.
std::pair<Descriptor, Descriptor> Pipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        Fail("pipe failed");
    }
    // The read end comes first, the write end second; the ChildProcess constructor relies on this
    // order.
    return {Descriptor(ends[0]), Descriptor(ends[1])};
}

// A file in memory for a whole output, so a child never waits on a reader and a daemon it
// leaves behind holding the file cannot keep the run from ending.
Descriptor MemoryFile(const char* name) {
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) {
        Fail("memfd_create failed");
    }
    return Descriptor(fd);
}

std::string ReadWhole(int fd) {
    std::string text;
    char chunk[65536];
    // Reads by explicit offset, because the child shares this file's position and has left it
    // behind its own output. An output of 100000 bytes comes as 65536 from offset 0, then 34464
    // from 65536; the next read gives 0 and ends the loop.
    for (ssize_t got;
         (got = pread(fd, chunk, sizeof chunk, static_cast<off_t>(text.size()))) > 0;) {
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

void WriteWhole(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t wrote = write(fd, text.data(), text.size());
        if (wrote <= 0) {
            Fail("write failed");
        }
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
}

// The pointers borrow from texts, which must outlive them unchanged. The closing null is how the
// spawn call finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& overrides) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        // Splits at the first equals sign, so "A=b=c" is the name A with the value "b=c". An entry
        // without one is dropped.
        const std::size_t equals = text.find('=');
        if (equals != std::string_view::npos) {
            merged[std::string(text.substr(0, equals))] = text.substr(equals + 1);
        }
    }
    // Applied last so that an override wins. It can set a variable to an empty value but cannot
    // remove one.
    for (const auto& [name, value] : overrides) {
        merged[name] = value;
    }
    std::vector<std::string> entries;
    entries.reserve(merged.size());
    for (const auto& [name, value] : merged) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

// Starts argv[0] with the descriptors `redirect` places.
pid_t Start(std::vector<std::string> argv, const std::map<std::string, std::string>& environment,
            const std::function<void(posix_spawn_file_actions_t&)>& redirect) {
    if (argv.empty()) {
        throw std::invalid_argument("no program to start");
    }
    // entries and argv own the bytes that envp and args point into, so they have to live until
    // posix_spawnp returns.
    std::vector<std::string> entries = EnvironmentWith(environment);
    std::vector<char*> envp = Pointers(entries);
    std::vector<char*> args = Pointers(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    redirect(actions);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(),
                                   environment.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number instead of setting errno, so Fail would report the
    // wrong reason.
    if (error != 0) {
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    }
    return pid;
}

int WaitFor(pid_t pid, int options = 0) {
    int status = 0;
    pid_t waited;
    // A signal handled in this process can interrupt the wait; the child is still there, so wait
    // again.
    while ((waited = waitpid(pid, &status, options)) < 0 && errno == EINTR) {
    }
    if (waited < 0) {
        Fail("waitpid failed");
    }
    if (waited == 0) {
        return -1;  // still running (WNOHANG)
    }
    // Exit status 3 gives 3, and death by SIGKILL (9) gives 137. Neither can be negative, which
    // keeps -1 free to mean still running.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, const ChildOptions& options) {
    std::pair<Descriptor, Descriptor> in, out;
    if (options.pipe_input) {
        in = Pipe();
    }
    if (options.pipe_output) {
        out = Pipe();
    }
    pid_ = Start(std::move(argv), options.environment, [&](posix_spawn_file_actions_t& actions) {
        // An end that was not asked for is still -1, and the child then keeps this process's
        // stream. The copy dup2 makes is not close-on-exec, so it outlasts the exec while the
        // original closes.
        if (in.first.get() >= 0) {
            posix_spawn_file_actions_adddup2(&actions, in.first.get(), STDIN_FILENO);
        }
        if (out.second.get() >= 0) {
            posix_spawn_file_actions_adddup2(&actions, out.second.get(), STDOUT_FILENO);
        }
        if (!options.error_file.empty()) {
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.error_file.c_str(),
                                             O_WRONLY | O_CREAT | O_APPEND, 0600);
        }
    });
    // Only now does the object take its ends; had Start thrown, the Descriptors would have closed
    // them. The child's ends close here on return, without which reading the output would never
    // meet its end.
    input_ = in.second.Release();
    output_ = out.first.Release();
}

ChildProcess ChildProcess::Fork(const std::function<void()>& body) {
    const pid_t pid = fork();
    if (pid < 0) {
        Fail("fork failed");
    }
    if (pid == 0) {
        // No exception may leave this block, or the copy would go on running the caller's code.
        // _exit also skips exit handlers and the flushing of buffers inherited from the parent.
        try {
            body();
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    return ChildProcess(pid);
}

ChildProcess::~ChildProcess() {
    Release();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(other.status_),
      input_(std::exchange(other.input_, -1)),
      output_(std::exchange(other.output_, -1)),
      read_(std::move(other.read_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    // Without this check, assigning an object to itself would kill its own child.
    if (this != &other) {
        Release();
        pid_ = std::exchange(other.pid_, -1);
        status_ = other.status_;
        input_ = std::exchange(other.input_, -1);
        output_ = std::exchange(other.output_, -1);
        read_ = std::move(other.read_);
    }
    return *this;
}

void ChildProcess::Release() {
    CloseInput();
    CloseOutput();
    // A pid of -1 would make kill signal every process it may reach, and the pid of a reaped child
    // may already belong to another. The wait after the kill leaves no zombie.
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

void ChildProcess::CloseInput() {
    if (input_ >= 0) {
        close(std::exchange(input_, -1));
    }
}

void ChildProcess::CloseOutput() {
    if (output_ >= 0) {
        close(std::exchange(output_, -1));
    }
}

std::optional<std::string> ChildProcess::ReadLine() {
    std::string line;
    char c = 0;
    ssize_t got;
    // Reads byte by byte so that nothing after the line feed is taken from the pipe. Text that
    // ReadUntil has already read is in read_ and does not show up here.
    while ((got = read(output_, &c, 1)) == 1 && c != '\n') {
        line += c;
    }
    // A blank line gives "", while a last line without a line feed is still returned; the call
    // after it gives std::nullopt.
    if (got != 1 && line.empty()) {
        return std::nullopt;
    }
    return line;
}

std::string ChildProcess::ReadUntil(std::string_view expected, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Searches everything read by earlier calls too, so text that has already arrived is found
    // without waiting. Callers must look in the result to tell success from a time-out.
    while (read_.find(expected) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd waiting{output_, POLLIN, 0};
        // Waits in slices of 100 ms so that the deadline is checked even when the child writes
        // nothing; the limit can be overrun by about one slice.
        if (poll(&waiting, 1, 100) > 0) {
            char chunk[4096];
            const ssize_t got = read(output_, chunk, sizeof chunk);
            if (got <= 0) {
                break;
            }
            read_.append(chunk, static_cast<std::size_t>(got));
        }
    }
    return read_;
}

bool ChildProcess::HasEnded() {
    if (status_ < 0) {
        // WaitFor gives -1 for a running child, which leaves status_ as it was.
        status_ = WaitFor(pid_, WNOHANG);
    }
    return status_ >= 0;
}

int ChildProcess::Wait() {
    // A child can be reaped only once, so the status is kept and later calls return it.
    if (status_ < 0) {
        status_ = WaitFor(pid_);
    }
    return status_;
}

int ChildProcess::Stop(int signal_number) {
    // A child that ended unnoticed is still unreaped, so its pid is not reused and Wait reports
    // how it really ended.
    if (status_ < 0) {
        kill(pid_, signal_number);
    }
    return Wait();
}

ProgramRun RunProgram(std::vector<std::string> argv, const RunOptions& options) {
    const Descriptor in = MemoryFile("input");
    const Descriptor out = MemoryFile("output");
    const Descriptor err = options.error_into_output ? Descriptor() : MemoryFile("error");
    WriteWhole(in.get(), options.input);
    // The child shares this position, which the writing left at the end; without the rewind it
    // would find its input empty.
    lseek(in.get(), 0, SEEK_SET);
    const pid_t pid =
        Start(std::move(argv), options.environment, [&](posix_spawn_file_actions_t& actions) {
            posix_spawn_file_actions_adddup2(&actions, in.get(), STDIN_FILENO);
            posix_spawn_file_actions_adddup2(&actions, out.get(), STDOUT_FILENO);
            // With one file for both streams they share a position, so neither overwrites the
            // other.
            posix_spawn_file_actions_adddup2(&actions, err.get() >= 0 ? err.get() : out.get(),
                                             STDERR_FILENO);
        });
    ProgramRun run;
    run.status = WaitFor(pid);
    run.out = ReadWhole(out.get());
    if (err.get() >= 0) {
        run.err = ReadWhole(err.get());
    }
    return run;
}

}  // namespace kvo::testing
