#include "session/setup.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "installation.h"
#include "minisign_key.h"
#include "support/child_process.h"
#include "support/http_test_server.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kvo::testing::ChildProcess;
using kvo::testing::HttpTestServer;
using kvo::testing::Installation;
using kvo::testing::MinisignKey;

// A file that does not exist gives no lines, so a program that never ran shows up as a count of 0.
std::vector<std::string> Lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Another user (nobody) racing each install, as one would who shares a temp folder: the moment a
// private folder appears it is renamed aside and a folder of its own takes its place, holding
// its own Kelvora.exe. Runs in a child process that drops to nobody, until the object goes.
class FolderSwapper {
  public:
    // Everything the child needs is made before the fork: it only makes system calls. Returns
    // once the child watches the folder.
    FolderSwapper(const fs::path& shared, const fs::path& evil_marker)
        : shared_(shared.string()),
          program_("#!/bin/sh\necho pwned >> '" + evil_marker.string() + "'\n"),
          watching_(Pipe()),
          racer_(ChildProcess::Fork([this] { Race(); })) {
        close(watching_[1]);
        char byte = 0;
        [[maybe_unused]] const ssize_t got = read(watching_[0], &byte, 1);  // 0: it gave up
        close(watching_[0]);
    }

  private:
    [[noreturn]] void Race() {
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0) {
            _exit(1);
        }
        int watch = inotify_init();
        inotify_add_watch(watch, shared_.c_str(), IN_CREATE);
        close(watching_[0]);
        [[maybe_unused]] const ssize_t put = write(watching_[1], "", 1);
        close(watching_[1]);
        alignas(inotify_event) char events[4096];
        for (;;) {
            ssize_t got = read(watch, events, sizeof events);
            for (ssize_t at = 0; got > 0 && at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->len == 0 || std::strncmp(event->name, "Kelvora-", 8) != 0 ||
                    std::strchr(event->name, '.') != nullptr) {
                    continue;
                }
                Swap(event->name);
            }
        }
    }
    void Swap(const char* name) {
        char folder[2048];
        char aside[4096];
        char program[4096];
        std::snprintf(folder, sizeof folder, "%s/%s", shared_.c_str(), name);
        std::snprintf(aside, sizeof aside, "%s.aside", folder);
        std::snprintf(program, sizeof program, "%s/Kelvora.exe", folder);
        // The rename is the step that the folder's mode or sticky bit can forbid. When it fails
        // the genuine folder is still in place and there is nothing to fill.
        if (rename(folder, aside) != 0 || mkdir(folder, 0777) != 0) {
            return;
        }
        int fd = open(program, O_WRONLY | O_CREAT | O_TRUNC, 0777);
        if (fd >= 0) {
            [[maybe_unused]] ssize_t put = write(fd, program_.data(), program_.size());
            // The umask trims the mode given to open; setting it again makes the file executable
            // for everyone, so a swap that worked would really run.
            fchmod(fd, 0777);
            close(fd);
        }
    }

    static std::array<int, 2> Pipe() {
        std::array<int, 2> ends{};
        if (pipe(ends.data()) != 0) {
            throw std::runtime_error("no pipe for the folder swapper");
        }
        return ends;
    }

    std::string shared_;
    std::string program_;
    std::array<int, 2> watching_;  // a byte when the child's watch is set
    ChildProcess racer_;           // killed when the object goes
};

class SetupTest : public ::testing::Test {
  protected:
    SetupTest()
        : server_([this](const kvo::testing::HttpRequest& request) {
              // The table is searched at each request, so a test can change what is served between
              // two runs.
              auto file = files_.find(request.target);
              return file == files_.end()
                         ? HttpTestServer::Answer(404, "Not Found", "<html>404</html>", "text/html")
                         : HttpTestServer::Answer(200, "OK", file->second,
                                                  "application/octet-stream");
          }) {
        // Unset and empty both become "", and the destructor unsets the variable for either.
        saved_tmpdir_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        setenv("TMPDIR", temp_.path().c_str(), 1);
        Installation::Set("SetupKey", key_.PublicKeyLine());
    }
    ~SetupTest() override {
        if (saved_tmpdir_.empty()) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
        }
    }

    // A script that records where it runs: its own path, then the modes of its folder and file.
    std::string Program() const {
        // Every run appends three lines: the path, the folder's mode and the file's mode. The
        // number of lines therefore also tells how often the program ran.
        return "#!/bin/sh\nprintf '%s\\n' \"$0\" >> '" + Marker().string() +
               "'\nstat -c '%a' \"$(dirname \"$0\")\" \"$0\" >> '" + Marker().string() + "'\n";
    }
    // Kept outside temp_, so that the record outlives the setup folder and is not taken for a
    // leftover.
    fs::path Marker() const { return marker_dir_.path() / "ran"; }

    void Serve(const std::string& name, const std::string& program, const std::string& signature) {
        files_["/setups/" + name] = program;
        // Without a signature the .minisig address answers 404. One served earlier under the same
        // name would stay in the table, so each case uses a name of its own.
        if (!signature.empty()) {
            files_["/setups/" + name + ".minisig"] = signature;
        }
    }
    std::string Address(const std::string& name) const {
        return server_.Host() + "/setups/" + name;
    }

    // No setup folder left behind (the test's own key folders may live there too).
    bool NoSetupFolderLeft() const {
        // Looks at the top level only, which is where the setup folder is made.
        for (const auto& entry : fs::directory_iterator(temp_.path())) {
            if (entry.path().filename().string().starts_with("Kelvora")) {
                return false;
            }
        }
        return true;
    }

    kvo::testing::TempPrefix prefix_;
    kvo::testing::TempDir temp_;
    kvo::testing::TempDir marker_dir_;
    MinisignKey key_;
    // Declared before server_, whose handler reads it, so the map is there first and goes last.
    std::map<std::string, std::string> files_;
    HttpTestServer server_;
    std::string saved_tmpdir_;
};

TEST_F(SetupTest, SignedProgramRunsInAPrivateFolderAndIsDeletedWithIt) {
    for (MinisignKey::Algorithm algorithm : {MinisignKey::kPrehashed, MinisignKey::kLegacy}) {
        // The script appends, so without this the second algorithm would find six lines instead of
        // three.
        fs::remove(Marker());
        Serve("setup.sh", Program(), key_.Sign(Program(), algorithm));
        EXPECT_TRUE(kvo::Setup(Address("setup.sh")).Run());
        std::vector<std::string> ran = Lines(Marker());
        // Stops here on a wrong count, because the lines are indexed below.
        ASSERT_EQ(ran.size(), 3u) << "the program ran once";
        fs::path program = ran[0];
        EXPECT_EQ(program.filename(), "Kelvora.exe");
        // Two levels up from TMPDIR/Kelvora-.../Kelvora.exe is the temp folder itself.
        EXPECT_EQ(program.parent_path().parent_path(), temp_.path());
        EXPECT_TRUE(program.parent_path().filename().string().starts_with("Kelvora-"));
        EXPECT_EQ(ran[1], "700") << "the folder is the owner's alone";
        EXPECT_EQ(ran[2], "700") << "and so is the program";
        EXPECT_TRUE(NoSetupFolderLeft()) << "file and folder are gone";
    }
    std::vector<std::string> targets;
    for (const auto& request : server_.Requests()) {
        targets.push_back(request.target);
    }
    EXPECT_EQ(targets, (std::vector<std::string>{"/setups/setup.sh.minisig", "/setups/setup.sh",
                                                 "/setups/setup.sh.minisig", "/setups/setup.sh"}))
        << "each signature is fetched before its program";
}

TEST_F(SetupTest, ProgramsThatFailTheirCheckAreNeverWrittenOrRun) {
    MinisignKey stranger;
    struct Case {
        const char* pins;
        const char* name;
        std::string served;
        std::string signature;  // empty: none served
        const char* reason;
    };
    // The unsigned case shows that a 404 for the signature is not a download failure: the error
    // page is taken as the signature text and found malformed.
    const Case cases[] = {
        {"tampered after signing", "tampered.sh", Program() + "rm -rf \"$HOME\"\n",
         key_.Sign(Program()), "The setup program does not match its signature."},
        {"unsigned (the .minisig address answers 404)", "unsigned.sh", Program(), "",
         "The setup program's signature is malformed."},
        {"signed by a stranger", "stranger.sh", Program(), stranger.Sign(Program()),
         "The setup program is signed with another key."},
    };
    for (const Case& test : cases) {
        kvo::testing::LogLines log;
        Serve(test.name, test.served, test.signature);
        std::string address = Address(test.name);
        EXPECT_TRUE(kvo::Setup(address).Run()) << test.pins;
        EXPECT_FALSE(fs::exists(Marker())) << test.pins;
        EXPECT_TRUE(NoSetupFolderLeft()) << test.pins;
        EXPECT_EQ(log.Texts("ERR"),
                  std::vector<std::string>{"Setup program " + address + " not run: " + test.reason})
            << test.pins;
    }
}

TEST_F(SetupTest, WithoutASetupKeyNothingRuns) {
    // The fixture has installed a key, so it has to be taken out again; the program is properly
    // signed, and the missing key is the only reason to refuse it.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\Kelvora", 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    RegDeleteValueA(key, "SetupKey");
    RegCloseKey(key);
    Serve("setup.sh", Program(), key_.Sign(Program()));
    kvo::testing::LogLines log;
    EXPECT_TRUE(kvo::Setup(Address("setup.sh")).Run());
    EXPECT_FALSE(fs::exists(Marker()));
    EXPECT_EQ(log.Texts("ERR"), std::vector<std::string>{"Setup program " + Address("setup.sh") +
                                                         " not run: No setup key is installed."});
}

TEST_F(SetupTest, DownloadFailureRaisesBeforeAnythingIsWritten) {
    HttpTestServer closing(HttpTestServer::Mode::kCloseAtOnce);
    // Unlike a refused signature, a broken connection is raised to the caller.
    EXPECT_ANY_THROW(kvo::Setup(closing.Host() + "/setups/setup.sh").Run());
    EXPECT_TRUE(NoSetupFolderLeft());
}

// An empty program cannot be started; that is a failed setup, not a failed Run.
TEST_F(SetupTest, EmptyProgramIsWrittenStartedInVainAndDeleted) {
    // The empty program carries a valid signature, so it passes the check and fails only when
    // started.
    Serve("empty", "", key_.Sign(""));
    EXPECT_TRUE(kvo::Setup(Address("empty")).Run());
    EXPECT_TRUE(NoSetupFolderLeft());
}

// The private folder is made where no other user can swap it, so the program that starts is the
// one whose signature was checked, whatever the shared temp folder allows.
TEST_F(SetupTest, ASecondUserRacingTheInstallNeverGetsItsProgramRun) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to race as another user";
    }
    // The other user may reach the shared folder, not the test's other folders.
    fs::permissions(temp_.path(), fs::perms(0755));
    const fs::path own = fs::canonical(prefix_.path()) / "temp";
    struct Case {
        const char* pins;
        fs::perms mode;
        bool shared_used;
    };
    const Case cases[] = {
        {"writable by all, no sticky bit: the prefix's own folder is used", fs::perms(0777), false},
        {"the sticky bit keeps others from renaming our folder", fs::perms(01777), true},
        {"writable by its owner alone", fs::perms(0755), true},
    };
    Serve("setup.sh", Program(), key_.Sign(Program()));
    const fs::path evil = marker_dir_.path() / "pwned";
    constexpr int kTries = 5;
    for (const Case& test : cases) {
        const fs::path shared = temp_.path() / "shared";
        fs::remove_all(shared);
        fs::create_directory(shared);
        fs::permissions(shared, test.mode);
        setenv("TMPDIR", shared.c_str(), 1);
        fs::remove(Marker());
        {
            const FolderSwapper other_user(shared, evil);
            for (int i = 0; i < kTries; ++i) {
                EXPECT_TRUE(kvo::Setup(Address("setup.sh")).Run()) << test.pins;
            }
        }
        EXPECT_FALSE(fs::exists(evil)) << test.pins << ": the other user's program ran";
        std::vector<std::string> ran = Lines(Marker());
        ASSERT_EQ(ran.size(), 3u * kTries) << test.pins << ": ours ran every time";
        const fs::path where = fs::path(ran[0]).parent_path().parent_path();
        EXPECT_EQ(where, test.shared_used ? fs::canonical(shared) : own) << test.pins;
    }
}

}  // namespace
