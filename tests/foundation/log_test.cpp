/*
 * Checks the logger by the strings that reach the platform's debugger, which a listener in the
 * fixture collects in order of arrival. Log is one object for the whole process, so its id,
 * threshold, depth and pending text are shared by every writer, and the fixture resets it around
 * each test. The macro, Line, Dump and Scope all write through it, and an ended line arrives as
 * one call with its prefix in front. Tests that expect levelled lines lower the threshold first,
 * as the initial 7 lets none through.
 */
#include "foundation/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "debug/debugapi.h"

namespace logging {
namespace {

// The time of day in a line, which the tests mask or check on its own.
const std::regex kTime("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]");

// Replaces just the first time, which is the prefix's, so a time in the message itself would stay.
// The mask is eight characters like the time, which keeps the columns in place for tests that cut
// by position.
std::string MaskTime(const std::string& line) {
    return std::regex_replace(line, kTime, "hh:mm:ss", std::regex_constants::format_first_only);
}

// A fresh log per test, with every string that reaches the debugger collected as it arrived.
class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Log::ResetForTesting();
        handle_ =
            platform::debug::AddListener([this](const char* text) { calls_.push_back(text); });
    }
    void TearDown() override {
        // The listener holds a pointer to this fixture, so it must go before the fixture does; a
        // later log line would otherwise write into a destroyed vector.
        platform::debug::RemoveListener(handle_);
        Log::ResetForTesting();
    }

    std::vector<std::string> MaskedCalls() const {
        std::vector<std::string> masked;
        for (const std::string& call : calls_) {
            masked.push_back(MaskTime(call));
        }
        return masked;
    }

    std::vector<std::string> calls_;

  private:
    int handle_ = 0;
};

// Tells whether a value was really formatted. The count sits behind a pointer because the stream
// operator takes the object as const and may be given a temporary.
struct Counted {
    int* formatted;
};

std::ostream& operator<<(std::ostream& out, const Counted& counted) {
    ++*counted.formatted;
    return out << "counted";
}

// Each scope stays open while the deeper calls run, so all entry lines come before the first exit
// line. The names count down: OpenNested(11) opens level11 outermost and level1 innermost. The
// argument must not be negative, or the recursion would miss its end at zero.
void OpenNested(int levels) {
    if (levels == 0) {
        return;
    }
    auto scope = Scope::Open("level" + std::to_string(levels));
    OpenNested(levels - 1);
}

TEST_F(LogTest, PrefixLayout) {
    struct Case {
        const char* id;
        int depth;
        std::int32_t level;
        const char* expected;
    };
    const Case cases[] = {
        // the example: bracketed id filled to 17 characters, one step of depth
        {"ActiveX", 1, kTrace, "[ActiveX]         hh:mm:ss TRACE | . "},
        // no id: brackets alone, filled
        {"", 0, kDump, "[]                hh:mm:ss DUMP  | "},
        // ERR padded to five characters
        {"ActiveX", 0, kErr, "[ActiveX]         hh:mm:ss ERR   | "},
        {"ActiveX", 0, kPath, "[ActiveX]         hh:mm:ss PATH  | "},
        {"ActiveX", 0, kWarn, "[ActiveX]         hh:mm:ss WARN  | "},
        // a level without a name gets five blanks
        {"ActiveX", 0, 0, "[ActiveX]         hh:mm:ss       | "},
        {"ActiveX", 0, 7, "[ActiveX]         hh:mm:ss       | "},
        // 15 characters fill the bracketed part exactly
        {"abcdefghijklmno", 0, kTrace, "[abcdefghijklmno] hh:mm:ss TRACE | "},
        // a longer id is not cut; the rest follows directly
        {"abcdefghijklmnopq", 2, kTrace, "[abcdefghijklmnopq] hh:mm:ss TRACE | . . "},
        // the depth never shows more than ten steps
        {"ActiveX", 12, kTrace, "[ActiveX]         hh:mm:ss TRACE | . . . . . . . . . . "},
    };
    for (const Case& c : cases) {
        // Without the reset the depth of one case would add to the next.
        Log::ResetForTesting();
        Log& log = Log::Instance();
        log.SetId(c.id);
        for (int i = 0; i < c.depth; ++i) {
            log.Indent();
        }
        EXPECT_EQ(MaskTime(log.Prefix(c.level)), c.expected) << c.id << " " << c.level;
    }
}

// POSIX zone strings count west as positive, so "<+0530>-5:30" lies east of Greenwich and its
// offset is +19800 seconds, while "<-03>3" is -10800. Nothing here calls tzset, so Prefix itself
// has to notice the changed zone.
TEST_F(LogTest, PrefixShowsLocalTimeOfTheCurrentZone) {
    Log& log = Log::Instance();
    const char* zones[] = {"UTC0", "<+0530>-5:30", "<-03>3"};
    const int offsets[] = {0, 5 * 3600 + 30 * 60, -3 * 3600};
    for (int i = 0; i < 3; ++i) {
        setenv("TZ", zones[i], 1);
        // The second may change while the prefix is built, so the times on both sides of the call
        // are accepted.
        std::time_t before = std::time(nullptr);
        std::string prefix = log.Prefix(kTrace);
        std::time_t after = std::time(nullptr);
        std::vector<std::string> expected;
        for (std::time_t when : {before, after}) {
            // Shifting the clock and formatting it as UTC gives the expected text without the zone
            // handling under test: 00:00:00 UTC plus 19800 seconds reads 05:30:00.
            std::time_t shifted = when + offsets[i];
            std::tm utc{};
            gmtime_r(&shifted, &utc);
            char text[16];
            std::strftime(text, sizeof text, "%H:%M:%S", &utc);
            expected.push_back(text);
        }
        // The time starts at 18, after the bracketed id filled to 17 characters and one blank.
        std::string shown = prefix.substr(18, 8);
        EXPECT_TRUE(shown == expected[0] || shown == expected[1]) << zones[i] << ": " << shown;
    }
    unsetenv("TZ");
}

TEST_F(LogTest, EachEndedLineIsOneCall) {
    Log& log = Log::Instance();
    log.SetThreshold(0);
    log.SetId("ActiveX");
    KVO_LOG(kTrace) << "Downloaded " << 42 << " bytes, " << -7 << " left, " << 1.5;
    // Line ends inside the dumped text do not split it: the three lines arrive as a single call,
    // with the carriage return kept.
    Dump("Config Buffer", "<a>\r\n<b/>\n</a>");
    EXPECT_EQ(MaskedCalls(), (std::vector<std::string>{
                                 "[ActiveX]         hh:mm:ss TRACE | Downloaded 42 bytes, -7 "
                                 "left, 1.5\n",
                                 "[ActiveX]         hh:mm:ss DUMP  | Config Buffer = <a>\r\n<b/>\n"
                                 "</a>\n",
                             }));
}

TEST_F(LogTest, ThresholdDecidesWhichLevelsAreWritten) {
    struct Case {
        std::int32_t threshold;
        std::vector<std::string> written;
    };
    const Case cases[] = {
        // the initial threshold writes no levelled line and no scope line
        {7, {}},
        // only WARN and ERR
        {5, {"WARN  | w\n", "ERR   | e\n"}},
        // every level, scope lines included
        {0,
         {"PATH  | Entering: s\n", "DUMP  | . d = x\n", "PATH  | . p\n", "TRACE | . t\n",
          "WARN  | . w\n", "ERR   | . e\n", "      | . zero\n", "PATH  | Exiting: s\n"}},
    };
    // The level 0 line written at threshold 0 shows that a level equal to the threshold passes.
    // The same case shows the scope's effect on depth: its own two lines stand at the outer depth
    // and everything between them one step in.
    for (const Case& c : cases) {
        Log::ResetForTesting();
        calls_.clear();
        Log::Instance().SetThreshold(c.threshold);
        {
            // The inner block closes the scope before the calls are read, so that its exit line is
            // among them.
            auto scope = Scope::Open("s");
            Dump("d", "x");
            KVO_LOG(kPath) << "p";
            KVO_LOG(kTrace) << "t";
            KVO_LOG(kWarn) << "w";
            KVO_LOG(kErr) << "e";
            KVO_LOG(0) << "zero";
        }
        std::vector<std::string> written;
        for (const std::string& call : MaskedCalls()) {
            // Cuts the first 27 characters, which are the empty id's 17, a blank, the masked time
            // and another blank. This works because the reset left the id empty.
            written.push_back(call.substr(std::string("[]                hh:mm:ss ").size()));
        }
        EXPECT_EQ(written, c.written) << "threshold " << c.threshold;
    }
}

TEST_F(LogTest, SuppressedLineFormatsNothing) {
    Log::Instance().SetThreshold(5);
    int formatted = 0;
    KVO_LOG(kTrace) << Counted{&formatted};
    // The macro and a Line used directly are checked separately, as each has to skip the
    // formatting on its own.
    Line(kTrace) << Counted{&formatted};
    EXPECT_EQ(formatted, 0);
    EXPECT_TRUE(calls_.empty());
    KVO_LOG(kWarn) << Counted{&formatted};
    EXPECT_EQ(formatted, 1);
    ASSERT_EQ(calls_.size(), 1u);
}

TEST_F(LogTest, HeaderIgnoresTheThreshold) {
    Log& log = Log::Instance();
    log.SetId("ActiveX");
    ASSERT_EQ(log.Threshold(), 7);
    log.Header();
    ASSERT_EQ(calls_.size(), 4u);
    EXPECT_EQ(calls_[0], "----------------------------------\n");
    EXPECT_EQ(calls_[1], "|  ID:      ActiveX\n");
    // The start time is not known to the test, so only its shape is checked, digit by digit.
    EXPECT_TRUE(std::regex_match(
        calls_[2],
        std::regex(
            R"(\|  Started: [01][0-9]/[0-3][0-9]/[0-9]{2} [0-2][0-9]:[0-5][0-9]:[0-5][0-9]\n)")))
        << calls_[2];
    EXPECT_EQ(calls_[3], calls_[0]);
}

TEST_F(LogTest, ElevenNestedScopesSaturateTheDepth) {
    Log& log = Log::Instance();
    log.SetThreshold(0);
    OpenNested(11);
    ASSERT_EQ(calls_.size(), 22u);
    // Counts the ". " pairs right after the bar: "PATH  | . . Entering: level9" gives 2. The
    // search for the bar relies on an id that does not contain one.
    auto steps = [](const std::string& line) {
        std::size_t count = 0;
        for (std::size_t at = line.find(" | ") + 3; line.compare(at, 2, ". ") == 0; at += 2) {
            ++count;
        }
        return count;
    };
    // Entering lines stand at depth 0..10; the last one cannot go deeper.
    for (std::size_t i = 0; i < 11; ++i) {
        EXPECT_NE(calls_[i].find("Entering: level" + std::to_string(11 - i)), std::string::npos);
        EXPECT_EQ(steps(calls_[i]), i) << calls_[i];
    }
    // The innermost exit stands at nine; the two outermost both stand at zero.
    const std::size_t exit_steps[] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0};
    // Ten scopes bring the depth to 10 and the eleventh adds nothing, yet each exit takes one step
    // off. The first exit line therefore stands at 9, the tenth at 0, and the eleventh is held at
    // 0.
    for (std::size_t i = 0; i < 11; ++i) {
        const std::string& line = calls_[11 + i];
        EXPECT_NE(line.find("Exiting: level" + std::to_string(i + 1)), std::string::npos);
        EXPECT_EQ(steps(line), exit_steps[i]) << line;
    }
    EXPECT_EQ(log.Depth(), 0);
}

TEST_F(LogTest, DepthStaysBetweenZeroAndTen) {
    Log& log = Log::Instance();
    log.Outdent();
    EXPECT_EQ(log.Depth(), 0);
    for (int i = 0; i < 15; ++i) {
        log.Indent();
    }
    EXPECT_EQ(log.Depth(), 10);
}

// Whether a scope logs is settled when it opens. The first opens at threshold 7 and stays silent
// although the threshold then drops to 0; the second opens at that 0 and still writes its exit at
// 7, which keeps the depth balanced.
TEST_F(LogTest, ScopeEnteredOnlyWhenPathLinesWereWritten) {
    Log& log = Log::Instance();
    {
        auto scope = Scope::Open("quiet");
        log.SetThreshold(0);
    }
    EXPECT_TRUE(calls_.empty());
    {
        auto scope = Scope::Open("loud");
        log.SetThreshold(7);
    }
    ASSERT_EQ(calls_.size(), 2u) << "the exit line follows an entered scope whatever the threshold";
    EXPECT_NE(calls_[1].find("PATH  | Exiting: loud\n"), std::string::npos);
    EXPECT_EQ(log.Depth(), 0);
}

TEST_F(LogTest, TextWithoutEndOfLineWaitsForTheNextLine) {
    Log& log = Log::Instance();
    log.SetThreshold(0);
    // Text streamed straight into the log gets no prefix. It stays in the buffer, and the next
    // line's prefix is appended behind it.
    log << "pending ";
    EXPECT_TRUE(calls_.empty());
    KVO_LOG(kErr) << "failed";
    EXPECT_EQ(MaskedCalls(),
              std::vector<std::string>{"pending []                hh:mm:ss ERR   | failed\n"});
}

TEST_F(LogTest, ALongTextIsCutWithWhatWasLeftOut) {
    Log& log = Log::Instance();
    log.SetThreshold(0);
    // The last case depends on this limit being 65536, as 4194304 - 65536 = 4128768. A change of
    // the limit needs a new number there, while the other two cases follow by themselves.
    const std::string whole(Excerpt::kMaxShown, 'x');
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {whole, whole},                                                    // exactly the most shown
        {whole + "yz", whole + "... (2 more bytes)"},                      // two bytes over
        {std::string(4u << 20, 'x'), whole + "... (4128768 more bytes)"},  // a document of MiB
    };
    for (const Case& c : cases) {
        calls_.clear();
        Dump("Config Buffer", c.text);
        KVO_LOG(kTrace) << "Result: " << Excerpt{c.text};
        ASSERT_EQ(calls_.size(), 2u);
        EXPECT_EQ(MaskTime(calls_[0]),
                  "[]                hh:mm:ss DUMP  | Config Buffer = " + c.shown + "\n");
        EXPECT_EQ(MaskTime(calls_[1]),
                  "[]                hh:mm:ss TRACE | Result: " + c.shown + "\n");
    }
}

TEST_F(LogTest, DumpEndsAtANulByte) {
    Log& log = Log::Instance();
    log.SetThreshold(0);
    // The explicit length keeps the bytes behind the NUL in the string. The debugger takes a C
    // string, so it sees "ab" and neither the rest nor the line end that came after it.
    Dump("Buffer", std::string("ab\0cd", 5));
    KVO_LOG(kTrace) << "next";
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_EQ(MaskTime(calls_[0]), "[]                hh:mm:ss DUMP  | Buffer = ab");
    EXPECT_EQ(calls_[1].find("cd"), std::string::npos) << "the rest went with the buffer";
}

TEST_F(LogTest, NullIdLeavesTheId) {
    Log& log = Log::Instance();
    log.SetId("ActiveX");
    // Null differs from an empty id, which is accepted and shows as bare brackets.
    log.SetId(nullptr);
    EXPECT_EQ(log.Id(), "ActiveX");
}

}  // namespace
}  // namespace logging
