// A fresh minisign key pair for one test, made and used by the real minisign tool, so the
// signatures the tests check are exactly what operators produce.
//     MinisignKey key;
//     std::string signature = key.Sign(program);          // "ED": over the BLAKE2b-512 hash
//     std::string legacy = key.Sign(program, kLegacy);    // "Ed": over the file itself
//     Set "SetupKey" to key.PublicKeyLine();
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kvo::testing {

class MinisignKey {
  public:
    enum Algorithm { kPrehashed, kLegacy };

    MinisignKey() {
        Run({"minisign", "-G", "-W", "-f", "-p", Path("key.pub"), "-s", Path("key.sec")});
    }

    // The base64 line of the public key file, the text "SetupKey" holds.
    std::string PublicKeyLine() const {
        std::istringstream lines(Read(Path("key.pub")));
        std::string line;
        std::getline(lines, line);  // the untrusted comment
        std::getline(lines, line);
        return line;
    }
    std::string PublicKeyFile() const { return Read(Path("key.pub")); }

    std::string Sign(const std::string& bytes, Algorithm algorithm = kPrehashed,
                     const std::string& trusted_comment = "kvo test setup") const {
        std::ofstream(Path("file"), std::ios::binary) << bytes;
        std::vector<std::string> command = {"minisign", "-S"};
        if (algorithm == kLegacy) {
            command.push_back("-l");
        }
        command.insert(command.end(),
                       {"-s", Path("key.sec"), "-t", trusted_comment, "-m", Path("file")});
        Run(command);
        return Read(Path("file.minisig"));
    }

  private:
    std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

    static void Run(const std::vector<std::string>& command) {
        const ProgramRun run = RunProgram(command);
        ASSERT_EQ(run.status, 0) << command[1] << ": " << run.out << run.err;
    }

    static std::string Read(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    TempDir dir_;
};

}  // namespace kvo::testing
