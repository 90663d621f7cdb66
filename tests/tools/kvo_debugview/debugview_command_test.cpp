// kvo debugview end to end: the real kvo program listening in a temporary prefix while this
// process and a child of it write debug output there.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "debug/debugapi.h"
#include "support/child_process.h"
#include "support/process_events.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using kvo::testing::ChildProcess;

// One running `kvo debugview`, its standard output read through a pipe.
ChildProcess DebugView(const std::vector<std::string>& extra_args = {}) {
    std::vector<std::string> args = {KVO_TOOL, "debugview"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    // Error output is discarded, so the refusals tested below print nothing among the test
    // results.
    return ChildProcess(args, {.pipe_output = true, .error_file = "/dev/null"});
}

TEST(DebugViewCommandTest, PrintsEachStringWithItsSenderUntilASignalEndsIt) {
    for (int signal : {SIGINT, SIGTERM}) {
        kvo::testing::TempPrefix prefix;
        std::filesystem::path socket = prefix.path() / "debug.sock";
        ChildProcess view = DebugView();
        ASSERT_TRUE(kvo::testing::WaitForFile(socket, 60s));
        OutputDebugStringA("[ActiveX] first line\n");
        OutputDebugStringA("without a line feed");
        ChildProcess child =
            ChildProcess::Fork([] { OutputDebugStringA("from the child\nsecond line\n"); });
        child.Wait();
        std::string me = "[" + std::to_string(getpid()) + "] ";
        std::string expected = me + "[ActiveX] first line\n" + me + "without a line feed\n" + "[" +
                               std::to_string(child.pid()) + "] from the child\nsecond line\n";
        EXPECT_EQ(view.ReadUntil(expected, 60s), expected) << "signal " << signal;
        EXPECT_EQ(view.Stop(signal), 0) << "signal " << signal;
        EXPECT_FALSE(std::filesystem::exists(socket)) << "signal " << signal;
    }
}

TEST(DebugViewCommandTest, RefusesArgumentsAndASecondListener) {
    kvo::testing::TempPrefix prefix;
    EXPECT_EQ(DebugView({"extra"}).Wait(), 2);
    ChildProcess first = DebugView();
    ASSERT_TRUE(kvo::testing::WaitForFile(prefix.path() / "debug.sock", 60s));
    EXPECT_EQ(DebugView().Wait(), 1);
    OutputDebugStringA("still the first");
    std::string expected = "[" + std::to_string(getpid()) + "] still the first\n";
    EXPECT_EQ(first.ReadUntil(expected, 60s), expected);
}

}  // namespace
