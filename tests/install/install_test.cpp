// `cmake --install` into a temporary root: the files land where the layout says, nothing refers
// to the build tree, and the installed programs work from there alone, finding the control
// module and the plug-ins relative to their own folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "installed_main_job.h"
#include "process_runner.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace kvo::install::testing {
namespace {

namespace fs = std::filesystem;
using kvo::service::testing::ProcessResult;
using kvo::service::testing::RunProcess;

class InstallTreeTest : public ::testing::Test {
  protected:
    // One installation for every case: `root`/usr, as a package would lay it out below a root.
    static void SetUpTestSuite() {
        dir_ = new kvo::testing::TempDir;
        const ProcessResult installed =
            RunProcess({CMAKE_COMMAND, "--install", KVO_BUILD_DIR, "--prefix", Prefix().string()});
        ASSERT_EQ(installed.exit_code, 0) << installed.output;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static fs::path Root() { return dir_->path() / "root"; }
    static fs::path Prefix() { return Root() / "usr"; }

    static kvo::testing::TempDir* dir_;
    kvo::testing::TempDir work_;
};

kvo::testing::TempDir* InstallTreeTest::dir_ = nullptr;

TEST_F(InstallTreeTest, FilesLandWhereTheLayoutSays) {
    const char* expected[] = {
        "bin/kvo",
        "bin/kvo-bridge",
        "bin/kvo-service",
        "lib/kvo/Mardle_kvox.so",
        "lib/kvo/libkvo_analysis.so",
        "lib/kvo/libkvo_detection.so",
        "include/kvo/plugin.h",
        "share/pkgconfig/kvo-plugin.pc",
        "share/kvo/bridge-extension/manifest.json",
        "share/kvo/bridge-extension-firefox/manifest.json",
        "etc/kvo/kvo-service.conf",  // below the prefix, as it is not /usr itself
        "lib/systemd/system/kvo-service.service",
    };
    for (const char* file : expected)
        EXPECT_TRUE(fs::is_regular_file(Prefix() / file)) << file;

    // The SDK's pkg-config file gives the installed header folder, wherever the prefix is.
    const ProcessResult cflags =
        RunProcess({"/usr/bin/pkg-config", "--cflags", "kvo-plugin"},
                   {{"PKG_CONFIG_PATH", (Prefix() / "share/pkgconfig").string()}});
    EXPECT_TRUE(
        cflags.output.starts_with("-I" + (Prefix() / "share/pkgconfig/../../include").string()))
        << cflags.output;
}

TEST_F(InstallTreeTest, NothingInstalledRefersToTheBuildTree) {
    const std::string build = fs::canonical(KVO_BUILD_DIR).string();
    for (const auto& entry : fs::recursive_directory_iterator(Root())) {
        if (!entry.is_regular_file())
            continue;
        const std::string bytes = kvo::testing::ReadFileText(entry.path());
        EXPECT_EQ(bytes.find(build), std::string::npos) << entry.path();
        if (bytes.starts_with("\x7f"
                              "ELF")) {
            const ProcessResult dynamic = RunProcess({"/usr/bin/readelf", "-d", entry.path()});
            EXPECT_EQ(dynamic.output.find("PATH)"), std::string::npos)
                << entry.path() << " has a search path:\n"
                << dynamic.output;
        }
    }
}

TEST_F(InstallTreeTest, TheMainJobRunsOnTheInstalledProgramsAlone) {
    const MainJobRun run = RunMainJob(Prefix() / "bin", work_.path());
    ExpectMainJobDone(run, work_.path() / "prefix" / "lib");
    // kvo regsvr without a module registered the installed one.
    const ProcessResult server = RunProcess(
        {(Prefix() / "bin/kvo").string(), "reg", "query",
         "HKLM\\Software\\Classes\\CLSID\\{38995E9C-41CE-4896-8649-6047660C51F2}\\InprocServer32"},
        {{"KVO_PREFIX", (work_.path() / "prefix").string()}});
    EXPECT_NE(server.output.find((Prefix() / "lib/kvo/Mardle_kvox.so").string()), std::string::npos)
        << server.output;
}

// Machine-wide, below a root: the host manifest and the extension link name the installed files
// as the machine will see them once the root is "/".
TEST_F(InstallTreeTest, BridgeInstallSystemWritesForEveryUserBelowTheRoot) {
    const ProcessResult installed =
        RunProcess({(Prefix() / "bin/kvo").string(), "bridge", "install", "--system", "--browser",
                    "all", "--root", Root()});
    ASSERT_EQ(installed.exit_code, 0) << installed.output;
    const struct {
        const char* manifest;
        const char* allowedKey;
        const char* allowed;
        const char* link;
        const char* target;
    } browsers[] = {
        {"etc/chromium/native-messaging-hosts/com.kelvora.kvo_bridge.json", "allowed_origins",
         "chrome-extension://cdldopcflbcbljemdolmehmpabpgkpkb/",
         "usr/share/chromium/extensions/kvo-bridge", "../../kvo/bridge-extension"},
        {"usr/lib/mozilla/native-messaging-hosts/com.kelvora.kvo_bridge.json", "allowed_extensions",
         "kvo-bridge@kelvora",
         "usr/share/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}/kvo-bridge@kelvora",
         "../../../kvo/bridge-extension-firefox"},
    };
    for (const auto& browser : browsers) {
        std::ifstream file(Root() / browser.manifest);
        const nlohmann::json manifest = nlohmann::json::parse(file, nullptr, false);
        EXPECT_EQ(manifest.value("path", ""), "/usr/bin/kvo-bridge") << manifest;
        EXPECT_EQ(manifest.value("type", ""), "stdio") << manifest;
        EXPECT_EQ(manifest[browser.allowedKey], nlohmann::json::array({browser.allowed}))
            << manifest;
        const fs::path link = Root() / browser.link;
        EXPECT_EQ(fs::read_symlink(link), browser.target);
        EXPECT_TRUE(fs::exists(link / "manifest.json"));
    }
}

// systemd accepts the unit as installed, which names the program of this installation.
TEST_F(InstallTreeTest, SystemdAcceptsTheUnit) {
    const fs::path unit_file = Prefix() / "lib/systemd/system/kvo-service.service";
    const std::string unit = kvo::testing::ReadFileText(unit_file);
    EXPECT_NE(unit.find("\nExecStart=" + (Prefix() / "bin/kvo-service").string() + "\n"),
              std::string::npos)
        << unit;
    const ProcessResult verified =
        RunProcess({"/usr/bin/systemd-analyze", "verify", "--man=no", unit_file.string()});
    EXPECT_EQ(verified.exit_code, 0) << verified.output;
    EXPECT_EQ(verified.output, "") << "systemd warned";
    for (const char* hardening :
         {"DynamicUser=yes", "StateDirectory=kvo-service", "ProtectSystem=strict",
          "ProtectHome=yes", "PrivateTmp=yes", "NoNewPrivileges=yes",
          "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX", "SystemCallFilter=@system-service",
          "Restart=on-failure"}) {
        EXPECT_NE(unit.find(std::string("\n") + hardening + "\n"), std::string::npos) << hardening;
    }
}

}  // namespace
}  // namespace kvo::install::testing
