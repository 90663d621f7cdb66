#include "process/shellapi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "process/handleapi.h"
#include "process/processthreadsapi.h"
#include "process/synchapi.h"
#include "support/file_text.h"
#include "support/process_events.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using kvo::testing::ReadFileText;

class ShellApiTest : public ::testing::Test {
  protected:
    // A script that writes its arguments and working folder to "out" and exits with `code`.
    fs::path Script(const std::string& name, int code, fs::perms perms = fs::perms::owner_all) {
        fs::path path = dir_.path() / name;
        // The stream is a temporary, so the script is flushed and closed when this statement ends,
        // before anything tries to run it. In the script, printf puts a bar after each argument
        // ("one two" split in two gives "one|two|"), and pwd adds the folder and a line break, so
        // a trailing line break means the output is complete.
        std::ofstream(path) << "#!/bin/sh\n"
                            << "printf '%s|' \"$@\" > '" << Out().string() << "'\n"
                            << "pwd >> '" << Out().string() << "'\n"
                            << "exit " << code << "\n";
        fs::permissions(path, perms);
        return path;
    }
    fs::path Out() const { return dir_.path() / "out"; }

    // The request starts zeroed, so parameters, folder and hProcess are null until a test or the
    // call sets them. The default mask asks for the process handle, which the caller must close.
    SHELLEXECUTEINFOA Info(const std::string& file, ULONG mask = SEE_MASK_NOCLOSEPROCESS) {
        file_ = file;
        SHELLEXECUTEINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = mask;
        info.lpVerb = "open";
        // lpFile points into the fixture's file_, not into the caller's argument, which may be a
        // temporary. A second Info call therefore changes the path behind an earlier request: use
        // one request at a time.
        info.lpFile = file_.c_str();
        info.nShow = SW_SHOWNORMAL;
        return info;
    }

    kvo::testing::TempDir dir_;
    std::string file_;
};

TEST_F(ShellApiTest, RunsTheFileWaitsAndReportsItsExitCode) {
    fs::path script = Script("setup", 7);
    SHELLEXECUTEINFOA info = Info(script.string(), 0x540);
    info.lpParameters = "one two";
    info.lpDirectory = dir_.path().c_str();
    ASSERT_TRUE(ShellExecuteExA(&info));
    // hInstApp is a number dressed as a handle: above 32 means success, and the SE_ERR_ codes lie
    // at or below 32.
    EXPECT_GT(reinterpret_cast<LONG_PTR>(info.hInstApp), 32);
    ASSERT_NE(info.hProcess, nullptr);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(CloseHandle(info.hProcess));
    // The folder is compared in canonical form because a temporary folder may sit behind a
    // symbolic link.
    EXPECT_EQ(ReadFileText(Out()), "one|two|" + fs::canonical(dir_.path()).string() + "\n");
}

// No shell stands between the call and the program: metacharacters are plain argument text.
TEST_F(ShellApiTest, ParametersNeverReachAShell) {
    SHELLEXECUTEINFOA info = Info(Script("setup", 0).string());
    // A shell would end the command at the semicolon and run touch, creating "injected". Split at
    // the space alone, the text becomes two arguments, and the first is written out as "a;touch|".
    std::string injected = "a;touch " + (dir_.path() / "injected").string();
    info.lpParameters = injected.c_str();
    ASSERT_TRUE(ShellExecuteExA(&info));
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
    EXPECT_FALSE(fs::exists(dir_.path() / "injected"));
    EXPECT_TRUE(ReadFileText(Out()).starts_with("a;touch|"));
}

TEST_F(ShellApiTest, BackslashPathsAndTheDefaultVerbWork) {
    fs::path script = Script("setup", 0);
    // Only the last separator is a backslash, so the path mixes both styles. Taken literally it
    // would name a file that does not exist.
    std::string windows_style = dir_.path().string() + "\\setup";
    SHELLEXECUTEINFOA info = Info(windows_style);
    info.lpVerb = nullptr;
    ASSERT_TRUE(ShellExecuteExA(&info));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    CloseHandle(info.hProcess);
    EXPECT_TRUE(fs::exists(Out()));
}

TEST_F(ShellApiTest, WaitTimesOutOnARunningProcess) {
    fs::path path = dir_.path() / "sleeper";
    std::ofstream(path) << "#!/bin/sh\nsleep 1\n";
    fs::permissions(path, fs::perms::owner_all);
    SHELLEXECUTEINFOA info = Info(path.string());
    ASSERT_TRUE(ShellExecuteExA(&info));
    // A timeout of zero only polls: the script sleeps for a second, so the answer must be
    // WAIT_TIMEOUT at once. The exit code reads STILL_ACTIVE until the program has ended, then
    // becomes the real one.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(info.hProcess);
}

TEST_F(ShellApiTest, TerminateEndsTheProgramAndWhatItStarted) {
    fs::path path = dir_.path() / "hang";
    const fs::path child_pid = dir_.path() / "child";
    kvo::testing::MakeFifo(child_pid);
    std::ofstream(path) << "#!/bin/sh\nsleep 600 &\necho $! > '" << child_pid.string()
                        << "'\nwait\n";
    fs::permissions(path, fs::perms::owner_all);
    SHELLEXECUTEINFOA info = Info(path.string());
    ASSERT_TRUE(ShellExecuteExA(&info));
    const std::string started = kvo::testing::ReadFifo(child_pid, std::chrono::seconds(60));
    ASSERT_FALSE(started.empty()) << "the program started its child";
    const pid_t child = std::stoi(started);
    ASSERT_EQ(WaitForSingleObject(info.hProcess, 50), WAIT_TIMEOUT);

    EXPECT_TRUE(TerminateProcess(info.hProcess, 3));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 3u);
    EXPECT_FALSE(TerminateProcess(info.hProcess, 4)) << "it had ended already";
    CloseHandle(info.hProcess);
    // The program's own child went with it (it is gone, or a zombie for its new parent to reap).
    EXPECT_TRUE(kvo::testing::WaitForEnd(child, std::chrono::seconds(60))) << "child " << child;
}

TEST_F(ShellApiTest, RefusesWhatCannotBeStarted) {
    struct Case {
        const char* pins;
        std::string file;
        const char* verb;
        LONG_PTR error;
    };
    // Both scripts in the table would write "out" if they ran, so its absence after the loop shows
    // that no refused request started anything. The second case has a sound script without the
    // execute bit.
    const Case cases[] = {
        {"missing file", (dir_.path() / "missing").string(), "open", SE_ERR_FNF},
        {"not executable",
         Script("plain", 0, fs::perms::owner_read | fs::perms::owner_write).string(), "open",
         SE_ERR_ACCESSDENIED},
        {"unknown verb", Script("setup", 0).string(), "print", SE_ERR_NOASSOC},
    };
    for (const Case& test : cases) {
        SHELLEXECUTEINFOA info = Info(test.file);
        info.lpVerb = test.verb;
        EXPECT_FALSE(ShellExecuteExA(&info)) << test.pins;
        EXPECT_EQ(reinterpret_cast<LONG_PTR>(info.hInstApp), test.error) << test.pins;
        EXPECT_EQ(info.hProcess, nullptr) << test.pins;
    }
    EXPECT_FALSE(fs::exists(Out()));
}

TEST_F(ShellApiTest, WithoutNoCloseProcessNoHandleIsReturned) {
    // Nothing can wait for the program, so its output goes into a FIFO read to its end.
    const fs::path script = dir_.path() / "setup";
    std::ofstream(script) << "#!/bin/sh\n{ printf '%s|' \"$@\"; pwd; } > '" << Out().string()
                          << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    kvo::testing::MakeFifo(Out());
    SHELLEXECUTEINFOA info = Info(script.string(), SEE_MASK_DEFAULT);
    ASSERT_TRUE(ShellExecuteExA(&info));
    EXPECT_EQ(info.hProcess, nullptr);
    // It must not find its folder gone.
    EXPECT_TRUE(kvo::testing::ReadFifo(Out(), std::chrono::seconds(30)).ends_with("\n"))
        << "the program ran to its end";
}

TEST_F(ShellApiTest, RefusesBadHandlesAndStructures) {
    int not_a_process = 0;
    // The pointer is valid memory but no process handle. Even with INFINITE the wait must fail at
    // once instead of blocking.
    EXPECT_EQ(WaitForSingleObject(&not_a_process, INFINITE), WAIT_FAILED);
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeProcess(&not_a_process, &code));
    SHELLEXECUTEINFOA info = Info(Script("setup", 0).string());
    // The size field tells the callee which structure it was handed; 4 bytes cannot hold the
    // request, so it is refused although every other field is good.
    info.cbSize = 4;
    EXPECT_FALSE(ShellExecuteExA(&info));
    EXPECT_FALSE(ShellExecuteExA(nullptr));
}

}  // namespace
