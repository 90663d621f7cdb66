/*
 * Checks the signing key both through MinisignKey itself and against the real minisign tool, which
 * has to be installed for the tests that run it. Each test creates its keys in a fresh temporary
 * directory, so none depends on a key from another.
 */
#include "minisign_key.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "process_runner.h"
#include "support/temp_dir.h"

namespace kvo::service {
namespace {

namespace fs = std::filesystem;
using testing::RunProcess;

TEST(MinisignKeyTest, IsCreatedPrivateOnceAndReadBackTheSame) {
    kvo::testing::TempDir dir;
    const fs::path file = dir.path() / "setup.key";
    const std::string first = MinisignKey::LoadOrCreate(file).PublicKeyLine();
    // The mask drops special bits such as set-user-ID, and what remains must be exactly 0600.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(MinisignKey::LoadOrCreate(file).PublicKeyLine(), first);
    EXPECT_TRUE(first.starts_with("RW")) << first;
    // The line is base64 of 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the public
    // key. 42 / 3 * 4 gives 56 characters without padding.
    EXPECT_EQ(first.size(), 56u);
}

TEST(MinisignKeyTest, TheKeyFileIsOneTheMinisignToolCanSignWith) {
    kvo::testing::TempDir dir;
    const MinisignKey key = MinisignKey::LoadOrCreate(dir.path() / "setup.key");
    std::ofstream(dir.path() / "setup.pub") << key.PublicKeyFile();
    std::ofstream(dir.path() / "data.txt") << "some data";
    const std::string data = (dir.path() / "data.txt").string();

    // The tool puts its signature beside the data as data.txt.minisig, where the verification
    // below looks by default.
    const auto signed_by_tool =
        RunProcess({"minisign", "-S", "-s", (dir.path() / "setup.key").string(), "-m", data});
    ASSERT_EQ(signed_by_tool.exit_code, 0) << signed_by_tool.output;
    const auto verified =
        RunProcess({"minisign", "-V", "-p", (dir.path() / "setup.pub").string(), "-m", data});
    EXPECT_EQ(verified.exit_code, 0) << verified.output;
}

TEST(MinisignKeyTest, SignaturesFromAnotherKeyAreRefusedByTheTool) {
    kvo::testing::TempDir dir;
    const MinisignKey ours = MinisignKey::LoadOrCreate(dir.path() / "ours.key");
    const MinisignKey other = MinisignKey::LoadOrCreate(dir.path() / "other.key");
    const fs::path file = dir.path() / "program.sh";
    std::ofstream(file) << "#!/bin/sh\n";
    // The signed text equals the file's bytes, so the key is the only thing that doesn't match.
    std::ofstream(file.string() + ".minisig")
        << other.Sign("#!/bin/sh\n", "program.sh", 1700000000);
    const auto verified =
        RunProcess({"minisign", "-V", "-P", ours.PublicKeyLine(), "-m", file.string()});
    EXPECT_NE(verified.exit_code, 0) << verified.output;
}

TEST(MinisignKeyTest, AFileThatIsNoKeyIsRefused) {
    kvo::testing::TempDir dir;
    const fs::path file = dir.path() / "setup.key";
    // The second line is valid base64 but holds only two bytes, far too few for a key.
    std::ofstream(file) << "untrusted comment: x\nRWQ=\n";
    EXPECT_THROW(MinisignKey::LoadOrCreate(file), std::runtime_error);
}

}  // namespace
}  // namespace kvo::service
