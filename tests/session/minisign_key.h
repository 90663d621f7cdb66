// A fresh minisign key pair for one test, made and used by the real minisign tool, so the
// signatures the tests check are exactly what operators produce.
//     MinisignKey key;
//     std::string signature = key.Sign(program);          // "ED": over the BLAKE2b-512 hash
//     std::string legacy = key.Sign(program, kLegacy);    // "Ed": over the file itself
//     Set "SetupKey" to key.PublicKeyLine();
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace kvo::testing {

class MinisignKey {
  public:
    enum Algorithm { kPrehashed, kLegacy };

    MinisignKey() {
        Run("minisign -G -W -f -p '" + Path("key.pub") + "' -s '" + Path("key.sec") + "'");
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
        Run(std::string("minisign -S ") + (algorithm == kLegacy ? "-l " : "") + "-s '" +
            Path("key.sec") + "' -t '" + trusted_comment + "' -m '" + Path("file") + "'");
        return Read(Path("file.minisig"));
    }

  private:
    std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

    static void Run(const std::string& command) {
        ASSERT_EQ(std::system((command + " </dev/null >/dev/null 2>&1").c_str()), 0) << command;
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
