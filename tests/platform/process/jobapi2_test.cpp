#include "process/jobapi2.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "process/handleapi.h"
#include "process/processthreadsapi.h"
#include "process/shellapi.h"
#include "process/synchapi.h"
#include "support/process_events.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Whether the process is gone or a zombie (ended, left for its new parent to collect).
bool Ended(pid_t pid) {
    return kvo::testing::WaitForEnd(pid, std::chrono::seconds(60));
}

class JobApiTest : public ::testing::Test {
  protected:
    // Starts a program that starts a child of its own and waits; returns the child's id.
    pid_t StartParentOfChild() {
        const fs::path path = dir_.path() / "hang";
        const fs::path child = dir_.path() / "child";
        kvo::testing::MakeFifo(child);
        std::ofstream(path) << "#!/bin/sh\nsleep 600 &\necho $! > '" << child.string()
                            << "'\nwait\n";
        fs::permissions(path, fs::perms::owner_all);
        file_ = path.string();
        info_.cbSize = sizeof info_;
        info_.fMask = SEE_MASK_NOCLOSEPROCESS;
        info_.lpVerb = "open";
        info_.lpFile = file_.c_str();
        EXPECT_TRUE(ShellExecuteExA(&info_));
        return std::stoi(kvo::testing::ReadFifo(child, std::chrono::seconds(60)));
    }

    kvo::testing::TempDir dir_;
    std::string file_;
    SHELLEXECUTEINFOA info_{};
};

TEST_F(JobApiTest, TerminatingTheJobEndsItsProgramsAndWhatTheyStarted) {
    const pid_t child = StartParentOfChild();
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(AssignProcessToJobObject(job, info_.hProcess));
    // A timeout here shows the script survived being assigned, so its later end is due to
    // TerminateJobObject.
    ASSERT_EQ(WaitForSingleObject(info_.hProcess, 50), WAIT_TIMEOUT);

    EXPECT_TRUE(TerminateJobObject(job, 1));
    EXPECT_EQ(WaitForSingleObject(info_.hProcess, 5000), WAIT_OBJECT_0);
    // Only the script was assigned to the job, so this proves that the child it had started
    // earlier is reached too.
    EXPECT_TRUE(Ended(child)) << "child " << child;
    EXPECT_TRUE(CloseHandle(job));
    EXPECT_TRUE(CloseHandle(info_.hProcess));
}

TEST_F(JobApiTest, ClosingTheJobLeavesItsProgramsRunning) {
    StartParentOfChild();
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    ASSERT_TRUE(AssignProcessToJobObject(job, info_.hProcess));
    EXPECT_TRUE(CloseHandle(job));
    EXPECT_EQ(WaitForSingleObject(info_.hProcess, 50), WAIT_TIMEOUT);
    // A second job shows the process can be assigned again once the first is closed, and it also
    // ends the script and its long sleep.
    HANDLE second = CreateJobObjectA(nullptr, nullptr);
    ASSERT_TRUE(AssignProcessToJobObject(second, info_.hProcess));
    EXPECT_TRUE(TerminateJobObject(second, 1));
    EXPECT_EQ(WaitForSingleObject(info_.hProcess, 5000), WAIT_OBJECT_0);
    CloseHandle(second);
    CloseHandle(info_.hProcess);
}

TEST_F(JobApiTest, RefusesWhatIsNoJobOrNoLiveProcess) {
    EXPECT_EQ(CreateJobObjectA(nullptr, "Global\\kvo"), nullptr);
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    ASSERT_NE(job, nullptr);
    // The handle is open and valid but of the wrong kind, so the call has to check the kind as
    // well.
    EXPECT_FALSE(AssignProcessToJobObject(job, job)) << "a job is no process";
    EXPECT_FALSE(AssignProcessToJobObject(nullptr, job));
    EXPECT_FALSE(TerminateJobObject(nullptr, 1));

    const pid_t child = StartParentOfChild();
    EXPECT_FALSE(AssignProcessToJobObject(info_.hProcess, info_.hProcess)) << "no job";
    ASSERT_TRUE(TerminateProcess(info_.hProcess, 1));
    EXPECT_TRUE(Ended(child));
    // The process handle is still open here, so the refusal comes from the process having ended
    // and not from a closed handle.
    EXPECT_FALSE(AssignProcessToJobObject(job, info_.hProcess)) << "it has ended";
    CloseHandle(info_.hProcess);
    CloseHandle(job);
}

}  // namespace
