// The storage commands of kvo-service: prune on each backend, and the shared signing key.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backend_database.h"
#include "postgres_cluster.h"
#include "process_runner.h"
#include "storage_factory.h"
#include "support/temp_dir.h"

namespace kvo::service {
namespace {

namespace fs = std::filesystem;
using testing::RunProcess;

// Each test below runs this program as a child process and judges it by its exit code and printed
// text.
const std::string kProgram = KVO_SERVICE_PROGRAM;

class CommandsTest : public ::testing::TestWithParam<std::string> {
  protected:
    CommandsTest() : database_(GetParam(), dir_.path() / "data"), url_(database_.url()) {}

    // Puts the program in front of the words and the backend's options behind them. Whatever ends
    // the given words is therefore followed by --database, which matters for a command that breaks
    // off after an option.
    std::vector<std::string> Command(std::vector<std::string> words) const {
        words.insert(words.begin(), kProgram);
        words.insert(words.end(), {"--database", url_, "--data", (dir_.path() / "data").string()});
        return words;
    }

    // The order of these members is the order of construction: the database is placed inside the
    // folder and the URL is read from the database. Destruction runs backwards, so the database
    // goes before the folder that holds it.
    kvo::testing::TempDir dir_;
    testing::BackendDatabase database_;
    const std::string url_;
};

TEST_P(CommandsTest, PruneRemovesTheOlderReportsOfAType) {
    {
        // The block closes this storage before the program opens the same database from another
        // process.
        auto storage = StorageFactory::Open(url_, 1);
        // Two session reports and one system report: a prune that ignored --type would count 3,
        // not 2.
        for (const ReportKind type :
             {ReportKind::kSession, ReportKind::kSystem, ReportKind::kSession}) {
            Report report;
            report.type = type;
            report.document = "<report/>";
            storage->AddReport(report);
        }
    }
    // The reports were added a moment ago, so none is 30 days old and nothing may go. This must
    // run before the prune below, which leaves no session report to spare.
    const auto kept = RunProcess(Command({"prune", "--older-than", "30", "--type", "s"}));
    EXPECT_EQ(kept.exit_code, 0) << kept.output;
    EXPECT_EQ(kept.output, "pruned 0 reports\n");
    // An age of 0 days takes in reports just stored. The options stand in the other order here, so
    // neither order may matter.
    const auto pruned = RunProcess(Command({"prune", "--type", "s", "--older-than", "0"}));
    EXPECT_EQ(pruned.exit_code, 0) << pruned.output;
    EXPECT_EQ(pruned.output, "pruned 2 reports\n");
    const auto left = StorageFactory::Open(url_, 1)->Reports();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].report.type, ReportKind::kSystem);

    // Each of these must be refused with exit code 2. In the second, Command appends its options,
    // so the word after --older-than is --database, which must not pass for a number of days.
    const struct {
        const char* what;
        std::vector<std::string> words;
    } mistakes[] = {
        {"no age", {"prune"}},
        {"no number of days", {"prune", "--older-than"}},
        {"days not a number", {"prune", "--older-than", "a week"}},
        {"unknown type", {"prune", "--older-than", "1", "--type", "x"}},
        {"unknown word", {"prune", "--older-than", "1", "everything"}},
    };
    for (const auto& m : mistakes) {
        EXPECT_EQ(RunProcess(Command(m.words)).exit_code, 2) << m.what;
    }
}

// The parameter serves twice: it selects the backend in the fixture's constructor and becomes the
// suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Backends, CommandsTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& backend) { return backend.param; });

// The password need not stand in the URI, where /proc/PID/cmdline shows it to every user: it
// comes from a file or from libpq's own PGPASSWORD, and the wrong one names neither.
TEST(DatabasePasswordTest, ThePasswordComesFromAFileOrTheEnvironment) {
    const std::string password = "s3cret-word";
    testing::PostgresCluster cluster(password);
    // The URL names the user but carries no password, so each case below must supply it some other
    // way.
    const std::string url = cluster.CreateDatabase();
    kvo::testing::TempDir dir;
    // The stream is a temporary, closed at the end of its statement, so the text is on disk before
    // the path is returned.
    const auto file = [&](const std::string& name, const std::string& text) {
        const fs::path path = dir.path() / name;
        std::ofstream(path) << text;
        return path.string();
    };
    // The line end is not part of the password: this file must log in, while the one holding
    // nothing but a line end must count as having none.
    const std::string right = file("right", password + "\n");
    const std::string wrong = file("wrong", "not-" + password + "\n");
    const std::string empty = file("empty", "\n");
    // Points libpq at a password file that does not exist, so that a .pgpass of whoever runs the
    // tests can't let a case in.
    const std::map<std::string, std::string> no_pass_file = {
        {"PGPASSFILE", (dir.path() / "none").string()}};
    auto with_env = no_pass_file;
    with_env["PGPASSWORD"] = password;
    // What systemd's LoadCredential=database-password:FILE hands the service.
    const fs::path credentials = dir.path() / "credentials";
    // The folder has to exist first, since opening an ofstream does not create one.
    fs::create_directories(credentials);
    file("credentials/database-password", password + "\n");
    auto with_credential = no_pass_file;
    with_credential["CREDENTIALS_DIRECTORY"] = credentials.string();
    struct Case {
        std::vector<std::string> options;
        std::map<std::string, std::string> environment;
        int exit_code;
        std::string says;
    };
    // Exit code 1 goes with a login that failed, 2 with a password file that can't be used at all.
    const std::vector<Case> cases = {
        {{"--database-password-file", right}, no_pass_file, 0, ""},
        {{}, with_env, 0, ""},
        {{}, with_credential, 0, ""},
        // The option wins over the credential.
        {{"--database-password-file", wrong}, with_credential, 1, "password authentication failed"},
        {{}, no_pass_file, 1, "password"},
        {{"--database-password-file", wrong}, no_pass_file, 1, "password authentication failed"},
        {{"--database-password-file", empty}, no_pass_file, 2, empty + " has no password"},
        {{"--database-password-file", dir.path().string()},
         no_pass_file,
         2,
         dir.path().string() + " is not a regular file"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {kProgram, "tests", "--database", url};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        const auto run = RunProcess(argv, c.environment);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        // The wrong password is the right one with "not-" in front, so this one search catches
        // either of them in the output.
        EXPECT_EQ(run.output.find("s3cret"), std::string::npos) << run.output;
    }
}

TEST(KeyCommandTest, ASharedKeyIsMadeOnceAndNeverReplaced) {
    kvo::testing::TempDir dir;
    const fs::path key = dir.path() / "shared.key";
    const auto made = RunProcess({kProgram, "key", "--generate", key.string()});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    EXPECT_TRUE(made.output.starts_with("RW")) << made.output;
    // Compares the whole set of permission bits, so a bit for group or others fails the test just
    // as a missing owner bit would.
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const auto again = RunProcess({kProgram, "key", "--generate", key.string()});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_NE(again.output.find("never overwritten"), std::string::npos) << again.output;
    // Printing the key from the file must give the same text as when it was made, which shows that
    // the refused second attempt left the file as it was.
    EXPECT_EQ(RunProcess({kProgram, "key", "--key", key.string()}).output, made.output);

    // An instance told to use a key that is not there refuses to start rather than sign alone.
    const auto missing =
        RunProcess({kProgram, "--key", (dir.path() / "none.key").string(), "--data",
                    (dir.path() / "data").string(), "--listen", "127.0.0.1:0"});
    EXPECT_EQ(missing.exit_code, 1);
    // The refusal has to name the command that makes a key, so the operator learns what to run.
    EXPECT_NE(missing.output.find("key --generate"), std::string::npos) << missing.output;
}

}  // namespace
}  // namespace kvo::service
