// Runs a program to its end as a user would from a terminal, with the given standard input, and
// keeps its exit status and both outputs: `RunProgram({path, "arg"}, "input")`. Tests that want a
// shell's quoting run `RunProgram({"/bin/sh", "-c", line})`.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/file_text.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kvo::testing {

struct ProgramRun {
    int status = -1;  // the exit code; -1 when the program did not exit by itself
    std::string out;
    std::string err;
};

// argv[0] is the program's path; the program inherits this process's environment.
inline ProgramRun RunProgram(std::vector<std::string> args, const std::string& input = "") {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    TempDir io;
    const std::filesystem::path in = io.path() / "in";
    const std::filesystem::path out = io.path() / "out";
    const std::filesystem::path err = io.path() / "err";
    WriteFileText(in, input);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << args[0];
    if (spawned != 0) {
        return {};
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileText(out), ReadFileText(err)};
}

}  // namespace kvo::testing
