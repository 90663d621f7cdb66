// kvo debugview end to end: the real kvo program listening in a temporary prefix while this
// process and a child of it write debug output there.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "debug/debugapi.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// One running `kvo debugview`, its standard output read through a pipe.
class DebugView {
  public:
    explicit DebugView(const std::vector<std::string>& extra_args = {}) {
        std::vector<std::string> args = {KVO_TOOL, "debugview"};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        int out[2];
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        out_ = out[0];
    }
    ~DebugView() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
    }
    DebugView(const DebugView&) = delete;
    DebugView& operator=(const DebugView&) = delete;

    // Reads standard output until it holds `expected` or five seconds have passed.
    std::string ReadUntil(const std::string& expected) {
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (output_.find(expected) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd waiting{out_, POLLIN, 0};
            if (poll(&waiting, 1, 100) > 0) {
                char chunk[4096];
                ssize_t size = read(out_, chunk, sizeof chunk);
                if (size <= 0) {
                    break;
                }
                output_.append(chunk, static_cast<std::size_t>(size));
            }
        }
        return output_;
    }

    // Sends the signal and returns the exit status, or -1 when the program did not exit.
    int Stop(int signal) {
        kill(pid_, signal);
        return Wait();
    }

    int Wait() {
        int status = 0;
        pid_t waited = waitpid(pid_, &status, 0);
        pid_ = -1;
        return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

bool AppearsWithin(const std::filesystem::path& path, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(DebugViewCommandTest, PrintsEachStringWithItsSenderUntilASignalEndsIt) {
    for (int signal : {SIGINT, SIGTERM}) {
        kvo::testing::TempPrefix prefix;
        std::filesystem::path socket = prefix.path() / "debug.sock";
        DebugView view;
        ASSERT_TRUE(AppearsWithin(socket, 5s));
        OutputDebugStringA("[ActiveX] first line\n");
        OutputDebugStringA("without a line feed");
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            OutputDebugStringA("from the child\nsecond line\n");
            _exit(0);
        }
        waitpid(child, nullptr, 0);
        std::string me = "[" + std::to_string(getpid()) + "] ";
        std::string expected = me + "[ActiveX] first line\n" + me + "without a line feed\n" + "[" +
                               std::to_string(child) + "] from the child\nsecond line\n";
        EXPECT_EQ(view.ReadUntil(expected), expected) << "signal " << signal;
        EXPECT_EQ(view.Stop(signal), 0) << "signal " << signal;
        EXPECT_FALSE(std::filesystem::exists(socket)) << "signal " << signal;
    }
}

TEST(DebugViewCommandTest, RefusesArgumentsAndASecondListener) {
    kvo::testing::TempPrefix prefix;
    EXPECT_EQ(DebugView({"extra"}).Wait(), 2);
    DebugView first;
    ASSERT_TRUE(AppearsWithin(prefix.path() / "debug.sock", 5s));
    EXPECT_EQ(DebugView().Wait(), 1);
    OutputDebugStringA("still the first");
    std::string expected = "[" + std::to_string(getpid()) + "] still the first\n";
    EXPECT_EQ(first.ReadUntil(expected), expected);
}

}  // namespace
