// kvo reg end to end: the real kvo program in a temporary prefix, one process per command, so
// every value a row reads was written by an earlier process.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace {

using Result = kvo::testing::ProgramRun;
using kvo::testing::ReadFileText;
using kvo::testing::WriteFileText;

// Each test gets its own fixture object, so it starts with an empty prefix and a separate folder
// for text files. Kvo runs the program once and hands back its exit status, standard output and
// standard error. Between two calls nothing lives on but the files in the prefix, which is why a
// test can check a write by a later read, or by comparing the bytes of the hive that Hive() names.
class KvoRegTest : public ::testing::Test {
  protected:
    // Runs kvo --prefix PREFIX ARGS... with input on standard input.
    Result Kvo(std::vector<std::string> args, const std::string& input = "",
               const std::filesystem::path* prefix = nullptr) {
        // A null prefix means the fixture's own; a test passes another folder to work on a second,
        // independent hive.
        const std::filesystem::path& folder = prefix != nullptr ? *prefix : prefix_.path();
        // The program and its global option go in front, so {"reg", "query"} runs as KVO_TOOL
        // --prefix PREFIX reg query. The vector is a copy, so a row that is passed in keeps its
        // own arguments.
        args.insert(args.begin(), {KVO_TOOL, "--prefix", folder.string()});
        return kvo::testing::RunProgram(std::move(args), input);
    }

    // Tests read this file to compare raw bytes, and put other content or another kind of file in
    // its place to damage the hive.
    std::filesystem::path Hive() const { return prefix_.path() / "registry.reg"; }

    kvo::testing::TempDir prefix_;
    // Files handed to import or written by export live here, apart from the hive's folder.
    kvo::testing::TempDir io_;
};

// The rows are one story on one hive and depend on their order. Count, for example, is added as
// 0x1F, listed as 0x1f, deleted, and then expected to be missing. A row added, moved or dropped
// can change the listing that a later row expects.
TEST_F(KvoRegTest, CommandsReadAndChangeTheHiveAsRegDoes) {
    struct Row {
        std::vector<std::string> args;
        std::string input;  // the answer to a confirmation question
        // 0 is success. 1 means that the command was understood but not carried out: the key or
        // value is missing, or the question was not answered with yes. 2 means that the arguments
        // themselves were refused.
        int status;
        // Blank lines count too: a block of values ends with an empty line, a list of sub-keys
        // does not.
        std::string out;  // the exact standard output, when not empty
        const char* why;
    };
    // What add and delete print on success. The rows compare the whole output, so the newline
    // belongs to it.
    const std::string kOk = "The operation completed successfully.\n";
    const std::string kClass = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
    // Query repeats the key and value name as they were typed, so /V appdir prints appdir although
    // AppDir was stored, while listed values and sub-keys show their stored spelling. The text
    // "a\\0b c" holds a backslash and the digit 0, not a NUL character. 010 must come back as 0xa,
    // ten, where an octal reading would give 8. The refused numbers 4294967296 and
    // 18446744073709551616 are 2^32 and 2^64, each one more than its type can hold.
    const Row rows[] = {
        {{"reg", "add", "HKLM\\software\\Kelvora", "/v", "AppDir", "/d", "/opt/kvo"},
         "",
         0,
         kOk,
         "text value, REG_SZ by default"},
        {{"reg", "add", "HKEY_LOCAL_MACHINE\\Software\\Kelvora", "/v", "LibDir", "/t",
          "REG_EXPAND_SZ", "/d", "%LIB%\\x"},
         "",
         0,
         kOk,
         "the long root name, an expandable text kept literally"},
        {{"reg", "add", "HKLM\\software\\kelvora", "/v", "Count", "/t", "REG_DWORD", "/d", "0x1F"},
         "",
         0,
         kOk,
         "a number in hex"},
        {{"reg", "add", "HKLM\\software\\Kelvora", "/v", "List", "/t", "REG_MULTI_SZ", "/d",
          "a\\0b c"},
         "",
         0,
         kOk,
         "a list with reg's \\0 separator"},
        {{"reg", "add", "HKCR\\CLSID\\" + kClass, "/ve", "/d", "Kelvora Class"},
         "",
         0,
         kOk,
         "the default value under the classes root"},
        {{"reg", "add", "HKLM\\software\\Kelvora", "/v", "Ten", "/t", "REG_DWORD", "/d", "010"},
         "",
         0,
         kOk,
         "a leading 0 is decimal still"},
        {{"reg", "add", "HKLM\\software\\Kelvora", "/v", "Big", "/t", "REG_QWORD", "/d",
          "0x123456789a"},
         "",
         0,
         kOk,
         "a number of more than 32 bits"},
        {{"reg", "query", "hklm\\SOFTWARE\\KELVORA"},
         "",
         0,
         "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\KELVORA\n"
         "    AppDir    REG_SZ    /opt/kvo\n"
         "    LibDir    REG_EXPAND_SZ    %LIB%\\x\n"
         "    Count    REG_DWORD    0x1f\n"
         "    List    REG_MULTI_SZ    a\\0b c\n"
         "    Ten    REG_DWORD    0xa\n"
         "    Big    REG_QWORD    0x123456789a\n\n",
         "names without regard to case, values in the order set"},
        {{"reg", "query", "HKEY_LOCAL_MACHINE\\Software\\Classes\\clsid\\" + kClass, "/ve"},
         "",
         0,
         "\nHKEY_LOCAL_MACHINE\\Software\\Classes\\clsid\\" + kClass +
             "\n    (Default)    REG_SZ    Kelvora Class\n\n",
         "HKCR is Software\\Classes of the machine"},
        {{"reg", "query", "hkcr\\CLSID"},
         "",
         0,
         "\nHKEY_CLASSES_ROOT\\CLSID\n\nHKEY_CLASSES_ROOT\\CLSID\\" + kClass + "\n",
         "a key under the classes root and its sub-keys are shown under that root"},
        {{"reg", "query", "HKCR", "/S"},
         "",
         0,
         "\nHKEY_CLASSES_ROOT\n\nHKEY_CLASSES_ROOT\\CLSID\n\nHKEY_CLASSES_ROOT\\CLSID\\" + kClass +
             "\n    (Default)    REG_SZ    Kelvora Class\n\n",
         "/s shows every key below with its values, depth first"},
        {{"reg", "query", "HKCR", "/s", "/ve"}, "", 2, "", "/s names no value"},
        {{"reg", "query", "HKLM\\software"},
         "",
         0,
         "\nHKEY_LOCAL_MACHINE\\software\n\nHKEY_LOCAL_MACHINE\\software\\Classes\n"
         "HKEY_LOCAL_MACHINE\\software\\Kelvora\n",
         "sub-keys listed in name order"},
        {{"reg", "add", "HKLM\\software\\Kelvora", "/v", "AppDir", "/d", "/srv"},
         "n\n",
         1,
         "",
         "an existing value is kept when the question is declined"},
        {{"reg", "add", "HKLM\\software\\Kelvora", "/v", "AppDir", "/d", "/srv"},
         "",
         1,
         "",
         "and when there is no answer"},
        {{"reg", "query", "HKLM\\software\\Kelvora", "/v", "AppDir"},
         "",
         0,
         "\nHKEY_LOCAL_MACHINE\\software\\Kelvora\n    AppDir    REG_SZ    /opt/kvo\n\n",
         "the declined changes changed nothing"},
        {{"reg", "add", "HKLM\\software\\Kelvora", "/v", "AppDir", "/d", "/srv", "/f"},
         "",
         0,
         kOk,
         "/f overwrites without asking"},
        {{"reg", "add", "HKLM\\software\\Kelvora", "/v", "LibDir", "/d", "/lib"},
         "yes\n",
         0,
         kOk,
         "an accepted question overwrites"},
        {{"reg", "query", "HKLM\\software\\Kelvora", "/V", "appdir"},
         "",
         0,
         "\nHKEY_LOCAL_MACHINE\\software\\Kelvora\n    appdir    REG_SZ    /srv\n\n",
         "the overwrite held; switches in either case"},
        {{"reg", "delete", "HKLM\\software\\Kelvora", "/v", "Count", "/f"},
         "",
         0,
         kOk,
         "delete one value"},
        {{"reg", "query", "HKLM\\software\\Kelvora", "/v", "Count"},
         "",
         1,
         "",
         "a missing value is exit status 1"},
        {{"reg", "delete", "HKLM\\software\\Kelvora", "/v", "Count", "/f"},
         "",
         1,
         "",
         "deleting a missing value too"},
        {{"reg", "delete", "HKLM\\software\\Kelvora"}, "", 1, "", "a key stays without /f or yes"},
        {{"reg", "query", "HKLM\\software\\Kelvora", "/v", "LibDir"},
         "",
         0,
         "\nHKEY_LOCAL_MACHINE\\software\\Kelvora\n    LibDir    REG_SZ    /lib\n\n",
         "the key is still there"},
        {{"reg", "add", "HKLM\\software\\Kelvora\\Sub", "/v", "Kept", "/d", "1"},
         "",
         0,
         kOk,
         "a sub-key for the next rows"},
        {{"reg", "delete", "HKLM\\software\\Kelvora", "/va", "/v", "LibDir"},
         "",
         2,
         "",
         "/va names no value"},
        {{"reg", "delete", "HKLM\\software\\Kelvora", "/va"}, "y\n", 0, kOk, "/va after a yes"},
        {{"reg", "query", "HKLM\\software\\Kelvora"},
         "",
         0,
         "\nHKEY_LOCAL_MACHINE\\software\\Kelvora\n\nHKEY_LOCAL_MACHINE\\software\\Kelvora\\Sub\n",
         "/va took every value of the key and left its sub-keys"},
        {{"reg", "query", "HKLM\\software\\Kelvora\\Sub", "/v", "Kept"},
         "",
         0,
         "\nHKEY_LOCAL_MACHINE\\software\\Kelvora\\Sub\n    Kept    REG_SZ    1\n\n",
         "and the values of its sub-keys"},
        {{"reg", "delete", "HKLM\\software\\Kelvora", "/f"}, "", 0, kOk, "delete the key"},
        {{"reg", "query", "HKLM\\software\\Kelvora"}, "", 1, "", "a missing key is exit status 1"},
        {{"reg", "delete", "HKLM\\software\\Kelvora", "/f"}, "", 1, "", "deleting it again"},
        {{"reg", "query"}, "", 2, "", "no key"},
        {{"reg", "add", "HKCU\\Software\\x", "/v", "a", "/d", "b"}, "", 2, "", "a root we lack"},
        {{"reg", "add", "HKLM\\x", "/v", "a", "/t", "REG_LINK", "/d", "1"},
         "",
         2,
         "",
         "a type reg add does not offer"},
        {{"reg", "add", "HKLM\\x", "/v", "n", "/t", "REG_QWORD", "/d", "18446744073709551616"},
         "",
         2,
         "",
         "a number too big for a QWORD"},
        {{"reg", "add", "HKLM\\x", "/v", "n", "/t", "REG_DWORD", "/d", "12abc"},
         "",
         2,
         "",
         "a number that is not one"},
        {{"reg", "add", "HKLM\\x", "/v", "n", "/t", "REG_DWORD", "/d", "4294967296"},
         "",
         2,
         "",
         "a number too big for a DWORD"},
        {{"reg", "add", "HKLM\\x", "/v", "n", "/t", "REG_DWORD", "/d", "0x"},
         "",
         2,
         "",
         "hex without digits"},
        {{"reg", "add", "HKLM\\x", "/v", "n", "/t", "REG_DWORD", "/d", " 1"},
         "",
         2,
         "",
         "a blank before the number"},
        {{"reg", "add", "HKLM\\x", "/v"}, "", 2, "", "a switch without its value"},
        {{"reg", "query", "HKLM\\x", "/d", "1"}, "", 2, "", "a switch query does not take"},
        {{"reg", "query", "HKLM\\x", "/f"}, "", 2, "", "a flag query does not take"},
        {{"reg", "export", "HKCU\\x"}, "", 2, "", "export of a root we lack"},
        {{"reg", "frobnicate"}, "", 2, "", "an unknown operation"},
        {{"reg", "query", "HKLM\\x"}, "", 1, "", "the refused adds created nothing"},
    };
    for (const Row& row : rows) {
        // Joined only for the failure messages; the program gets the arguments one by one, so a
        // blank inside one needs no quoting.
        std::string command;
        for (const std::string& arg : row.args) {
            command += arg + " ";
        }
        Result result = Kvo(row.args, row.input);
        // EXPECT lets the remaining rows run after a mismatch. As they share the hive, one failed
        // add can show up again in later rows, so the first failure reported is the one to look
        // at.
        EXPECT_EQ(result.status, row.status) << row.why << "\n" << command << "\n" << result.err;
        // An empty out is not compared here; the rows with a non-zero status get that check below.
        if (!row.out.empty()) {
            EXPECT_EQ(result.out, row.out) << row.why << "\n" << command;
        }
        // The declined rows come through here as well, so a confirmation question may not appear
        // on standard output. The accepted ones compare with kOk exactly and rule it out in the
        // same way.
        if (row.status != 0) {
            EXPECT_FALSE(result.err.empty()) << row.why << ": a failure says why";
            EXPECT_EQ(result.out, "") << row.why << ": a failure prints no partial answer";
        }
    }
}

// The text goes from a file into the first hive, out again through export, and through standard
// input into a second hive. Each stage is compared with the one before, so a loss in reading or in
// writing shows up.
TEST_F(KvoRegTest, ExportedTextImportsIntoAnotherPrefixAsTheSameHive) {
    // Written exactly as export prints it, because it is compared byte for byte later: header,
    // blank line, long root name, values in their order and no blank line at the end. Blob starts
    // with a zero byte, which must not end the data early.
    const std::string text =
        "REGEDIT4\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Kelvora]\n"
        "\"AppDir\"=\"/opt/kvo\"\n"
        "\"Run\"=\"{6F9619FF-8B86-D011-B42D-00C04FC964FF}\"\n"
        "\"Blob\"=hex:00,01,02\n";
    WriteFileText(io_.path() / "in.reg", text);
    // A failed import would make every later comparison meaningless, so the test stops here.
    ASSERT_EQ(Kvo({"reg", "import", (io_.path() / "in.reg").string()}).status, 0);
    // Without a key, export writes the whole hive; this is the text that the second prefix
    // receives.
    Result all = Kvo({"reg", "export"});
    ASSERT_EQ(all.status, 0);
    // The key is asked for as software\kelvora, yet the output must say Software\Kelvora: export
    // shows the stored spelling, where query shows the typed one.
    Result one = Kvo({"reg", "export", "HKLM\\software\\kelvora"});
    ASSERT_EQ(one.status, 0);
    EXPECT_EQ(one.out, text);

    kvo::testing::TempDir other;
    // The dash makes import read standard input, so no file is needed between the two prefixes.
    ASSERT_EQ(Kvo({"reg", "import", "-"}, all.out, &other.path()).status, 0);
    EXPECT_EQ(Kvo({"reg", "export"}, "", &other.path()).out, all.out);
    // Equal exports could still hide a difference that export does not print, so the stored bytes
    // are compared too. This holds only while the hive file contains nothing that depends on its
    // prefix or on the time of writing.
    EXPECT_EQ(ReadFileText(other.path() / "registry.reg"), ReadFileText(Hive()));
}

// The export to standard output serves as the reference, and the file is compared with it after
// each attempt to write.
TEST_F(KvoRegTest, ExportToAFileAsRegWritesItAndAsksBeforeReplacingOne) {
    ASSERT_EQ(Kvo({"reg", "add", "HKLM\\software\\Kelvora", "/v", "AppDir", "/d", "/opt"}).status,
              0);
    const std::string file = (io_.path() / "out.reg").string();
    const std::string text = Kvo({"reg", "export", "HKLM\\software\\Kelvora"}).out;
    // Shows that the reference holds the value; otherwise two empty texts could pass for equal
    // further down.
    ASSERT_NE(text.find("/opt"), std::string::npos);
    Result written = Kvo({"reg", "export", "HKLM\\software\\Kelvora", file});
    EXPECT_EQ(written.status, 0) << written.err;
    // With a file named, standard output holds the success line alone and none of the exported
    // text.
    EXPECT_EQ(written.out, "The operation completed successfully.\n");
    EXPECT_EQ(ReadFileText(file), text) << "the file holds what standard output would";

    // Content that export would not produce tells a kept file from one that was written again.
    WriteFileText(file, "kept\n");
    EXPECT_EQ(Kvo({"reg", "export", "HKLM\\software\\Kelvora", file}, "n\n").status, 1);
    EXPECT_EQ(ReadFileText(file), "kept\n") << "a declined question keeps the file";
    // No answer is supplied, so the replacement can only come from the switch, given here in upper
    // case.
    EXPECT_EQ(Kvo({"reg", "export", "HKLM\\software\\Kelvora", file, "/Y"}).status, 0);
    EXPECT_EQ(ReadFileText(file), text) << "/y replaces it without asking";
    // With no file there is nothing to replace, and /y is refused as wrong usage instead of being
    // ignored.
    EXPECT_EQ(Kvo({"reg", "export", "HKLM\\software\\Kelvora", "/y"}).status, 2)
        << "/y without a file";
    EXPECT_EQ(Kvo({"reg", "export", "HKLM\\software\\Kelvora", file, "extra"}).status, 2);
}

// Two kinds of bad input are tried on one hive: first a faulty file to import, then a fault in the
// hive itself. Both times the hive must keep its bytes.
TEST_F(KvoRegTest, BadImportsAndDamagedHivesChangeNothing) {
    ASSERT_EQ(Kvo({"reg", "add", "HKLM\\Software\\Kelvora", "/v", "AppDir", "/d", "/opt"}).status,
              0);
    // Taken after the add, so the comparison is with a hive that already holds a value.
    const std::string before = ReadFileText(Hive());
    WriteFileText(io_.path() / "bad.reg",
                  "REGEDIT4\n[HKLM\\Software\\Kelvora]\n\"LibDir\"=\"/lib\"\n\"x\"=nonsense\n");
    Result import = Kvo({"reg", "import", (io_.path() / "bad.reg").string()});
    EXPECT_EQ(import.status, 1);
    EXPECT_NE(import.err.find("line 4"), std::string::npos) << import.err;
    EXPECT_EQ(ReadFileText(Hive()), before) << "nothing of a bad file is imported";

    // The bad line follows intact content, so a reader that skipped what it cannot parse would
    // still find the key and answer with 0.
    const std::string damaged = before + "this line is no part of a hive\n";
    WriteFileText(Hive(), damaged);
    // One command that reads a key, one that writes and one that reads everything. The add carries
    // /f, so its status 1 cannot come from an unanswered question.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"reg", "query", "HKLM\\Software\\Kelvora"},
             {"reg", "add", "HKLM\\Software\\Kelvora", "/v", "x", "/d", "y", "/f"},
             {"reg", "export"},
         }) {
        Result result = Kvo(args);
        EXPECT_EQ(result.status, 1) << args[1];
        // Status 1 also stands for a missing key, so the message has to name the damage.
        EXPECT_NE(result.err.find("damaged"), std::string::npos) << args[1] << ": " << result.err;
    }
    // The add must not have written the hive again, with or without the bad line.
    EXPECT_EQ(ReadFileText(Hive()), damaged);
}

// Something other than a file in the hive's place is damage too: it is reported at once, with
// the hive's path, and left where it is. A FIFO would block a reader until someone writes.
TEST_F(KvoRegTest, AHiveThatIsNoRegularFileIsDamagedAndNeverWaitedFor) {
    struct Row {
        const char* what;
        // Called when nothing exists at the hive's path. Lambdas that capture nothing convert to
        // this plain function pointer.
        void (*make)(const std::filesystem::path& hive);
        std::filesystem::file_type type;
    };
    // A failed ASSERT inside a lambda leaves only the lambda; the checks in the loop below then
    // fail as well.
    const Row rows[] = {
        {"a FIFO",
         [](const std::filesystem::path& hive) { ASSERT_EQ(mkfifo(hive.c_str(), 0600), 0); },
         std::filesystem::file_type::fifo},
        {"a folder",
         [](const std::filesystem::path& hive) { std::filesystem::create_directory(hive); },
         std::filesystem::file_type::directory},
    };
    for (const Row& row : rows) {
        // Handles a missing hive, a FIFO and a folder alike, so the same line prepares the first
        // row and clears up after the one before.
        std::filesystem::remove_all(Hive());
        row.make(Hive());
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"reg", "query", "HKLM\\Software"},
                 {"reg", "add", "HKLM\\Software\\Kelvora", "/v", "x", "/d", "y", "/f"},
             }) {
            // timeout has to stand before the program, so the command line is built here and not
            // by Kvo. It ends a run after 20 seconds and then exits with 124, which turns a
            // blocked read into a failed check instead of a test that hangs.
            std::vector<std::string> bounded = {"/usr/bin/timeout", "20", KVO_TOOL, "--prefix",
                                                prefix_.path().string()};
            bounded.insert(bounded.end(), args.begin(), args.end());
            Result result = kvo::testing::RunProgram(bounded);
            EXPECT_EQ(result.status, 1) << row.what << ", " << args[1] << " (124: it waited)";
            EXPECT_NE(result.err.find("the hive file " + Hive().string() + " is damaged"),
                      std::string::npos)
                << row.what << ": " << result.err;
        }
        // Looks at the type without opening the file, so the FIFO cannot block the test either. It
        // comes after both commands, so it also covers the add.
        EXPECT_EQ(std::filesystem::status(Hive()).type(), row.type) << row.what << " is left";
    }
}

}  // namespace
