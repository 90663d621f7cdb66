// The configuration file beside the command line: good lines set the option the command line's
// --NAME would, bad lines are refused with their file and line, and the command line wins.
#include "service_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/file_text.h"
#include "support/temp_dir.h"

namespace kvo::service {
namespace {

class ServiceOptionsFileTest : public ::testing::Test {
  protected:
    // Parses the command line `args` after --config with a file holding `text`.
    ServiceOptions WithFile(const std::string& text, std::vector<std::string> args = {}) {
        kvo::testing::WriteFileText(file_, text);
        args.insert(args.begin(), {"--config", file_.string()});
        return ServiceOptions::Parse(args);
    }

    std::string ErrorOf(const std::string& text) {
        try {
            WithFile(text);
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
        return "(accepted)";
    }

    kvo::testing::TempDir dir_;
    std::filesystem::path file_ = dir_.path() / "kvo-service.conf";
};

TEST_F(ServiceOptionsFileTest, GoodLinesSetTheirOption) {
    const struct {
        const char* pins;
        std::string text;
        std::string option;
        std::string shown;
    } cases[] = {
        {"a plain line", "listen = 127.0.0.2:9000\n", "listen", "127.0.0.2:9000"},
        {"no spaces round =, CRLF line end", "threads=4\r\n", "threads", "4"},
        {"tabs and indentation", "\t max-body \t=\t 1024 \n", "max-body", "1024"},
        {"an IPv6 address in brackets", "listen = [::1]:8641\n", "listen", "[::1]:8641"},
        {"comments and blank lines skipped", "# plugins = /x\n\n   # another\nplugins = /srv/p\n",
         "plugins", "/srv/p"},
        {"a value holding = and spaces", "data = /srv/a=b c\n", "data", "/srv/a=b c"},
        {"no final line feed", "threads = 7", "threads", "7"},
    };
    for (const auto& c : cases) {
        const ServiceOptions options = WithFile(c.text);
        for (const OptionSpec& spec : ServiceOptions::Table()) {
            if (spec.name == c.option) {
                EXPECT_EQ(spec.show(options), c.shown) << c.pins;
            }
        }
        EXPECT_EQ(options.config_file, file_) << c.pins;
    }
}

TEST_F(ServiceOptionsFileTest, BadLinesNameTheFileAndLine) {
    const std::string at = file_.string() + ":";
    const struct {
        const char* pins;
        std::string text;
        std::string error;
    } cases[] = {
        {"no = at all", "# fine\nlisten 127.0.0.1:1\n", at + "2: expected NAME = VALUE"},
        {"a name the table lacks", "colour = blue\n", at + "1: unknown option \"colour\""},
        {"the command line's spelling", "--threads = 3\n", at + "1: unknown option \"--threads\""},
        {"--config is no file option", "config = /etc/x\n", at + "1: unknown option \"config\""},
        {"an empty value", "\n\nthreads =  \n", at + "3: threads needs a value"},
        {"a bad number", "threads = many\n",
         at + "1: threads needs a positive number, not \"many\""},
        {"a port out of range", "listen = 127.0.0.1:70000\n",
         at + "1: listen needs a port from 0 to 65535, not \"70000\""},
        {"an option set twice", "threads = 2\n# again\nthreads = 3\n",
         at + "3: threads is set again (first on line 1)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf(c.text), c.error) << c.pins;
    }
}

TEST_F(ServiceOptionsFileTest, TheCommandLineWins) {
    const ServiceOptions options = WithFile("threads = 3\nlisten = 127.0.0.1:1\nmax-body = 99\n",
                                            {"--threads", "5", "--max-body", "10"});
    EXPECT_EQ(options.http.threads, 5u);
    EXPECT_EQ(options.http.max_body_bytes, 10u);
    EXPECT_EQ(options.listen_port, 1) << "an option not on the command line comes from the file";
    // A bad file is refused even when the command line sets the same option.
    EXPECT_THROW(WithFile("threads = 0\n", {"--threads", "5"}), std::invalid_argument);
    // Command-line errors keep the command line's spelling.
    try {
        WithFile("", {"--threads", "x"});
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "--threads needs a positive number, not \"x\"");
    }
}

TEST_F(ServiceOptionsFileTest, AMissingNamedFileIsAnError) {
    EXPECT_THROW(ServiceOptions::Parse({"--config", (dir_.path() / "none").string()}),
                 std::invalid_argument);
}

// Read at once and bounded: a FIFO would block the start (or a reload) for ever, /dev/zero
// would fill memory; each is refused with its name.
TEST_F(ServiceOptionsFileTest, AFileThatIsNotARegularOneOrTooLargeIsRefusedWithItsName) {
    const std::filesystem::path fifo = dir_.path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::filesystem::path large = dir_.path() / "large.conf";
    kvo::testing::WriteFileText(large, std::string((1 << 20) + 1, '#'));
    const struct {
        std::filesystem::path file;
        std::string says;
    } cases[] = {
        {fifo, "the configuration file " + fifo.string() + " is not a regular file"},
        {"/dev/zero", "the configuration file /dev/zero is not a regular file"},
        {dir_.path(), "the configuration file " + dir_.path().string() + " is not a regular file"},
        {large, "the configuration file " + large.string() + " is larger than 1048576 bytes"},
        {dir_.path() / "none",
         "cannot read the configuration file " + (dir_.path() / "none").string()},
    };
    for (const auto& c : cases) {
        try {
            ServiceOptions::Parse({"--config", c.file.string()});
            ADD_FAILURE() << c.file << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, c.says.size()), c.says);
        }
    }
}

// The installed default file names every option of the table, each at its default and commented
// out, so reading it changes nothing; uncommented, each line that shows a value (not a
// placeholder such as DIR) is accepted.
TEST_F(ServiceOptionsFileTest, TheDefaultFileHoldsEveryOptionAtItsDefault) {
    const std::string text = ServiceOptions::DefaultFile();
    const ServiceOptions read = WithFile(text);
    const ServiceOptions defaults;
    std::string uncommented;
    for (const OptionSpec& spec : ServiceOptions::Table()) {
        EXPECT_EQ(spec.show(read), spec.show(defaults)) << spec.name;
        const auto at = text.find("\n#" + std::string(spec.name) + " = ");
        ASSERT_NE(at, std::string::npos) << spec.name << " is missing from\n" << text;
        const std::string line_text = text.substr(at + 2, text.find('\n', at + 1) - at - 2);
        if (!line_text.ends_with(" = " + std::string(spec.value_name))) {
            uncommented += line_text + "\n";
        }
    }
    // Set explicitly, the shown values are the defaults again.
    const ServiceOptions explicit_defaults = WithFile(uncommented);
    for (const OptionSpec& spec : ServiceOptions::Table()) {
        EXPECT_EQ(spec.show(explicit_defaults), spec.show(defaults)) << spec.name;
    }
}

}  // namespace
}  // namespace kvo::service
