// The Debian packages scripts/package builds from this build: lintian finds nothing that matters
// in them, and (as root, as CI runs) they install into this machine, run the main job from the
// installed programs alone, and purge without leaving a file behind outside the data folders.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "installed_main_job.h"
#include "process_runner.h"
#include "support/temp_dir.h"

namespace kvo::install::testing {
namespace {

namespace fs = std::filesystem;
using kvo::service::testing::ProcessResult;
using kvo::service::testing::RunProcess;

// Both the number of .deb files to expect and the order of the purge come from this list, which is
// walked backwards when the packages are removed.
const std::vector<std::string> kPackages = {"kvo", "kvo-service", "kvo-plugin-dev"};

// The .deb files, built into `out`.
std::vector<std::string> Package(const fs::path& out) {
    // The script path is joined from adjacent literals, so KVO_SOURCE_DIR must be defined as a
    // string literal. After a failed build the function returns an empty list before it walks the
    // folder, which may not exist then.
    const ProcessResult made =
        RunProcess({KVO_SOURCE_DIR "/scripts/package", KVO_BUILD_DIR, out.string()});
    EXPECT_EQ(made.exit_code, 0) << made.output;
    std::vector<std::string> debs;
    if (made.exit_code != 0)
        return debs;
    for (const auto& entry : fs::directory_iterator(out)) {
        if (entry.path().extension() == ".deb")
            debs.push_back(entry.path().string());
    }
    // A directory walk has no fixed order, so sorting gives lintian and dpkg the same command line
    // on each run.
    std::sort(debs.begin(), debs.end());
    EXPECT_EQ(debs.size(), kPackages.size()) << made.output;
    return debs;
}

TEST(DebianPackagesTest, LintianFindsNoErrorsOrWarnings) {
    kvo::testing::TempDir out;
    // An initial upload closes its "intent to package" bug only in Debian's own archive.
    std::vector<std::string> command = {"/usr/bin/lintian",
                                        "--fail-on",
                                        "error,warning",
                                        "--tag-display-limit=0",
                                        "--allow-root",
                                        "--suppress-tags",
                                        "initial-upload-closes-no-bugs"};
    const auto debs = Package(out.path());
    // The expectations inside Package do not end the caller, so an empty list has to be stopped
    // here.
    ASSERT_FALSE(debs.empty());
    command.insert(command.end(), debs.begin(), debs.end());
    const ProcessResult linted = RunProcess(command);
    EXPECT_EQ(linted.exit_code, 0) << linted.output;
    // The tags are looked for in the text too, so the test does not rest on the exit code and
    // --fail-on alone. The leading line break ties the letter to the start of a line.
    EXPECT_EQ(linted.output.find("\nE: "), std::string::npos) << linted.output;
    EXPECT_EQ(linted.output.find("\nW: "), std::string::npos) << linted.output;
}

// The machine's own files: what a package may add while installed and must take away on purge.
// dpkg's and apt's records are left out, and so are the service's data folders, kept on purge.
std::set<std::string> MachineFiles() {
    // Matched against the whole path as the walk spells it, so an entry must begin with one of the
    // top folders below and have no trailing slash.
    const std::set<std::string> skipped = {"/var/lib/dpkg", "/var/lib/apt",
                                           "/var/lib/private/kvo-service", "/var/lib/kvo-service"};
    std::set<std::string> files;
    for (const char* top : {"/etc", "/usr", "/lib", "/var/lib", "/opt"}) {
        // Where /lib is a link to /usr/lib, its files are already counted under /usr, so a linked
        // top folder is passed over.
        if (!fs::exists(top) || fs::is_symlink(top))
            continue;
        // Without the option to follow directory links, the walk lists a link but does not enter
        // it, so it cannot loop. Folders that may not be read are skipped instead of throwing.
        auto it =
            fs::recursive_directory_iterator(top, fs::directory_options::skip_permission_denied);
        for (; it != fs::recursive_directory_iterator(); ++it) {
            const std::string path = it->path().string();
            if (skipped.contains(path)) {
                // Leaving out the folder's own path is not enough: without this call the increment
                // would go down into it and list its contents.
                it.disable_recursion_pending();
                continue;
            }
            files.insert(path);
        }
    }
    return files;
}

// Status is three words: the wanted state, an error flag and the present state. A package removed
// with its configuration kept reads "deinstall ok config-files" and so counts as not installed.
bool Installed(const std::string& package) {
    const ProcessResult status = RunProcess({"/usr/bin/dpkg-query", "-W", "-f=${Status}", package});
    return status.output.find("install ok installed") != std::string::npos;
}

TEST(DebianPackagesTest, InstallRunAndPurgeOnThisMachine) {
    if (geteuid() != 0)
        GTEST_SKIP() << "installing packages into the machine needs root (CI runs as root)";
    for (const auto& package : kPackages) {
        if (Installed(package))
            GTEST_SKIP() << package << " is installed on this machine; the test would replace it";
    }
    kvo::testing::TempDir dir;
    const auto debs = Package(dir.path() / "debs");
    ASSERT_EQ(debs.size(), kPackages.size());
    const std::set<std::string> before = MachineFiles();

    std::vector<std::string> install = {"/usr/bin/dpkg", "--install"};
    install.insert(install.end(), debs.begin(), debs.end());
    const ProcessResult installed = RunProcess(install, {{"DEBIAN_FRONTEND", "noninteractive"}});
    EXPECT_EQ(installed.exit_code, 0) << installed.output;
    if (installed.exit_code == 0) {
        for (const char* file :
             {"/etc/kvo/kvo-service.conf", "/etc/logrotate.d/kvo-service",
              "/etc/chromium/native-messaging-hosts/com.kelvora.kvo_bridge.json",
              "/usr/lib/mozilla/native-messaging-hosts/com.kelvora.kvo_bridge.json",
              "/usr/lib/kvo/Mardle_kvox.so", "/usr/include/kvo/plugin.h"}) {
            EXPECT_TRUE(fs::exists(file)) << file;
        }
        // The configuration file may hold a database password.
        EXPECT_EQ(
            RunProcess({"/usr/bin/stat", "-c", "%a %U:%G", "/etc/kvo/kvo-service.conf"}).output,
            "640 root:kvo-config\n");
        const ProcessResult verified = RunProcess({"/usr/bin/systemd-analyze", "verify", "--man=no",
                                                   "/lib/systemd/system/kvo-service.service"});
        EXPECT_EQ(verified.exit_code, 0) << verified.output;
        EXPECT_EQ(verified.output, "") << "systemd warned";
        // logrotate reads the packaged file without acting on it.
        const ProcessResult rotation =
            RunProcess({"/usr/sbin/logrotate", "--debug", "/etc/logrotate.d/kvo-service"});
        EXPECT_EQ(rotation.exit_code, 0) << rotation.output;

        kvo::testing::TempDir work;
        const MainJobRun run = RunMainJob("/usr/bin", work.path());
        ExpectMainJobDone(run, work.path() / "prefix" / "lib");
    }

    std::vector<std::string> purge = {"/usr/bin/dpkg", "--purge"};
    purge.insert(purge.end(), kPackages.rbegin(), kPackages.rend());
    const ProcessResult purged = RunProcess(purge);
    EXPECT_EQ(purged.exit_code, 0) << purged.output;
    const std::set<std::string> after = MachineFiles();
    std::vector<std::string> left, gone;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(left));
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                        std::back_inserter(gone));
    EXPECT_TRUE(left.empty()) << "left behind: " << ::testing::PrintToString(left);
    EXPECT_TRUE(gone.empty()) << "removed: " << ::testing::PrintToString(gone);
}

}  // namespace
}  // namespace kvo::install::testing
