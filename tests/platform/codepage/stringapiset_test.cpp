// Code pages: UTF-8 by hand with the Windows replacement rules, other character sets through
// iconv, the ANSI code page from the locale variables, and the -1 length and size-query rules.
#include <locale.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "codepage/stringapiset.h"

namespace {

// Sets the three locale variables for one test and puts back what was there.
class LocaleEnvironment {
  public:
    // A null value unsets the variable, while "" sets it to an empty string, so a test can tell
    // the two apart.
    LocaleEnvironment(const char* lc_all, const char* lc_ctype, const char* lang) {
        Set("LC_ALL", lc_all);
        Set("LC_CTYPE", lc_ctype);
        Set("LANG", lang);
    }
    // Each name was saved once, so the order of restoring does not matter. A variable that was
    // unset before is removed again rather than left empty.
    ~LocaleEnvironment() {
        for (auto& [name, value] : saved_) {
            if (value) {
                setenv(name, value->c_str(), 1);
            } else {
                unsetenv(name);
            }
        }
    }
    // A copy would hold the same saved values and put them back when it dies, while the original
    // still needs its own settings.
    LocaleEnvironment(const LocaleEnvironment&) = delete;
    LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;

  private:
    void Set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may not survive a change of the environment. The name is kept as a bare pointer,
        // which works because the callers pass literals.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Converts in two passes, first asking for the size and then filling a buffer of that size. A
// length of -1 relies on the NUL that c_str() supplies. For "caf\xC3\xA9" with length 5 the query
// gives 4, and four units come back.
std::optional<std::u16string> ToWide(UINT code_page, const std::string& bytes, int length,
                                     DWORD flags = 0) {
    int needed = MultiByteToWideChar(code_page, flags, bytes.c_str(), length, nullptr, 0);
    // Zero is the failure result, so a refused conversion becomes nullopt and cannot be mistaken
    // for an empty text.
    if (needed == 0) {
        return std::nullopt;
    }
    // The filler makes any unit that the second call leaves unwritten show up when the caller
    // compares.
    std::u16string wide(static_cast<std::size_t>(needed), u'#');
    EXPECT_EQ(MultiByteToWideChar(code_page, flags, bytes.c_str(), length, wide.data(), needed),
              needed);
    return wide;
}

// The same two passes in the other direction. Both calls get the same default character and flag
// pointer, so the flag a caller reads afterwards has been through the size query and the
// conversion.
std::optional<std::string> ToBytes(UINT code_page, const std::u16string& wide, int length,
                                   const char* default_char = nullptr, BOOL* used_default = nullptr,
                                   DWORD flags = 0) {
    int needed = WideCharToMultiByte(code_page, flags, wide.c_str(), length, nullptr, 0,
                                     default_char, used_default);
    if (needed == 0) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(needed), '#');
    EXPECT_EQ(WideCharToMultiByte(code_page, flags, wide.c_str(), length, bytes.data(), needed,
                                  default_char, used_default),
              needed);
    return bytes;
}

// Without flags, ill-formed input still converts, with U+FFFD in place of each part that cannot be
// decoded.
TEST(MultiByteToWideCharTest, DecodesUtf8AndReplacesWhatIsNotUtf8) {
    struct Case {
        std::string bytes;
        int length;
        std::u16string wide;
        const char* why;
    };
    // E0 must be followed by A0 to BF, so in E0 80 80 the lead is replaced alone and each stray 80
    // again: three marks. E2 82 is a valid beginning, so before "A" it gives one mark. ED allows
    // at most 9F next and F4 at most 8F, which is why the surrogate and the value above U+10FFFF
    // also give one mark per byte. Literals are split before "b" and "A" because a hex escape
    // would swallow them as further digits.
    const Case cases[] = {
        {"abc", -1, std::u16string(u"abc\0", 4), "-1 takes the NUL along"},
        {"abc", 3, u"abc", "a given length adds no NUL"},
        {"caf\xC3\xA9", 5, u"caf\u00E9", "two-byte sequence"},
        {"\xE2\x82\xAC", 3, u"\u20AC", "three-byte sequence"},
        {"\xF0\x9F\x98\x80", 4, u"\U0001F600", "four bytes become a surrogate pair"},
        {"a\xFF"
         "b",
         3, u"a\uFFFDb", "a byte that never starts a sequence"},
        {"\xC3", 1, u"\uFFFD", "a sequence cut off at the end"},
        {"\xE0\x80\x80", 3, u"\uFFFD\uFFFD\uFFFD", "an overlong form, one per ill-formed part"},
        {"\xED\xA0\x80", 3, u"\uFFFD\uFFFD\uFFFD", "an encoded surrogate"},
        {"\xE2\x82"
         "A",
         3, u"\uFFFDA", "a truncated sequence keeps the next character"},
        {"\xF4\x90\x80\x80", 4, u"\uFFFD\uFFFD\uFFFD\uFFFD", "above U+10FFFF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToWide(CP_UTF8, c.bytes, c.length), c.wide) << c.why;
    }
    // The flag turns replacement into failure, already at the size query, and leaves well-formed
    // input alone.
    EXPECT_EQ(ToWide(CP_UTF8, "a\xFF", 2, MB_ERR_INVALID_CHARS), std::nullopt);
    EXPECT_EQ(ToWide(CP_UTF8, "caf\xC3\xA9", 5, MB_ERR_INVALID_CHARS), u"caf\u00E9");
}

TEST(MultiByteToWideCharTest, FollowsTheSizeRules) {
    char16_t out[4] = {u'#', u'#', u'#', u'#'};
    // A null buffer is accepted here because its size is 0; the same null with size 4 fails
    // further down.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, out, 3), 0) << "no room for the NUL";
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 0, out, 4), 0) << "zero length fails";
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, out, 4), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, nullptr, 4), 0);
    EXPECT_EQ(MultiByteToWideChar(12345, 0, "abc", 3, out, 4), 0) << "unknown code page";
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, out, 4), 3);
    // The fourth unit still holds its filler, so a counted conversion writes neither a NUL nor
    // anything else past its three units.
    EXPECT_EQ(std::u16string(out, 4), u"abc#");
}

TEST(WideCharToMultiByteTest, EncodesUtf8) {
    // Three ASCII bytes, two for e acute and the NUL that -1 includes make 6.
    EXPECT_EQ(ToBytes(CP_UTF8, u"caf\u00E9", -1), std::string("caf\xC3\xA9\0", 6));
    EXPECT_EQ(ToBytes(CP_UTF8, u"\U0001F600", 2), "\xF0\x9F\x98\x80");
    // The lone surrogate becomes U+FFFD, which is EF BF BD in UTF-8. With WC_ERR_INVALID_CHARS the
    // same kind of input fails instead.
    EXPECT_EQ(ToBytes(CP_UTF8,
                      u"a\xD800"
                      "b",
                      3),
              "a\xEF\xBF\xBD"
              "b")
        << "lone surrogate";
    EXPECT_EQ(ToBytes(CP_UTF8, u"a\xD800", 2, nullptr, nullptr, WC_ERR_INVALID_CHARS),
              std::nullopt);
    BOOL used = FALSE;
    // A default character and a used-default pointer are tried separately, since either one alone
    // must make a UTF-8 conversion fail.
    EXPECT_EQ(ToBytes(CP_UTF8, u"abc", 3, "?", nullptr), std::nullopt) << "UTF-8 takes no default";
    EXPECT_EQ(ToBytes(CP_UTF8, u"abc", 3, nullptr, &used), std::nullopt);
    char out[3];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9\u00E9", 2, out, 3, nullptr, nullptr), 0)
        << "four bytes do not fit in three";
}

TEST(WideCharToMultiByteTest, ReplacesWhatTheCodePageCannotHold) {
    struct Case {
        UINT code_page;
        BOOL used;
        std::u16string wide;
        const char* default_char;
        std::string bytes;
        const char* why;
    };
    // Replacement counts characters, not UTF-16 units: U+1F600 takes two units but gives one "?",
    // while two separate ideographs give "**". The euro sign shows that 28591 and 1252 differ
    // although both hold e acute.
    const Case cases[] = {
        {28591, FALSE, u"caf\u00E9", nullptr, "caf\xE9", "Latin-1 holds e acute"},
        {28591, TRUE, u"5\u20AC", nullptr, "5?", "Latin-1 has no euro sign"},
        {1252, FALSE, u"5\u20AC", nullptr, "5\x80", "CP1252 has it at 0x80"},
        {28591, TRUE, u"\u65E5\u672C", "*", "**", "a default char of our own, one per char"},
        {28591, TRUE, u"\U0001F600", nullptr, "?", "a surrogate pair is one character"},
        {28591, TRUE, u"a\xDC00", nullptr, "a?", "a lone surrogate"},
        {20127, TRUE, u"ab\u00E9", nullptr, "ab?", "ASCII"},
    };
    for (const Case& c : cases) {
        // Starts as neither TRUE nor FALSE, so the check below fails if the call leaves the flag
        // unwritten when nothing was replaced.
        BOOL used = 0x7F;
        EXPECT_EQ(
            ToBytes(c.code_page, c.wide, static_cast<int>(c.wide.size()), c.default_char, &used),
            c.bytes)
            << c.why;
        EXPECT_EQ(used, c.used) << c.why;
    }
    EXPECT_EQ(ToWide(28591, "caf\xE9", 4), u"caf\u00E9");
    EXPECT_EQ(ToWide(1252, "\x80", 1), u"\u20AC");
}

// The first variable that is set and not empty decides, in the order LC_ALL, LC_CTYPE, LANG.
TEST(GetACPTest, TakesTheLocaleVariablesInOrder) {
    struct Case {
        const char* lc_all;
        const char* lc_ctype;
        const char* lang;
        UINT code_page;
        const char* why;
    };
    // The character set is the part after the dot, without any "@" modifier:
    // "fr_FR.ISO-8859-15@euro" gives ISO-8859-15 and so 28605. Locales that name no set, or an
    // unknown one, end up at UTF-8.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, CP_UTF8, "nothing set"},
        {"C", nullptr, nullptr, CP_UTF8, "the C locale"},
        {nullptr, nullptr, "POSIX", CP_UTF8, "the POSIX locale"},
        {nullptr, nullptr, "de_DE.ISO-8859-1", 28591, "LANG alone"},
        {nullptr, "ru_RU.KOI8-R", "de_DE.ISO-8859-1", 20866, "LC_CTYPE before LANG"},
        {"fr_FR.ISO-8859-15@euro", "ru_RU.KOI8-R", "de_DE.ISO-8859-1", 28605,
         "LC_ALL first, with a modifier"},
        {"", "", "en_US.utf8", CP_UTF8, "empty variables count as unset"},
        {nullptr, nullptr, "C.UTF-8", CP_UTF8, "an installed UTF-8 locale"},
        {nullptr, nullptr, "xx_YY.NOSUCHSET", CP_UTF8, "a set iconv does not know"},
    };
    for (const Case& c : cases) {
        // Lives for one turn of the loop, so each row starts from the original environment. GetACP
        // has to look at the variables again on every call for the later rows to pass.
        LocaleEnvironment environment(c.lc_all, c.lc_ctype, c.lang);
        EXPECT_EQ(GetACP(), c.code_page) << c.why;
    }
}

TEST(GetACPTest, TheAnsiCodePageConvertsInTheLocalesSet) {
    LocaleEnvironment environment(nullptr, nullptr, "de_DE.ISO-8859-1");
    EXPECT_EQ(ToWide(CP_ACP, "caf\xE9", -1), std::u16string(u"caf\u00E9\0", 5));
    // Latin-1 has E9 for e acute but nothing for the euro sign, hence "?"; with the NUL that makes
    // 6 bytes.
    EXPECT_EQ(ToBytes(CP_ACP, u"caf\u00E9\u20AC", -1), std::string("caf\xE9?\0", 6));
    EXPECT_EQ(ToBytes(CP_THREAD_ACP, u"\u00E9", 1), "\xE9") << "no thread locale: the ANSI one";

    // Needs C.UTF-8 on the machine. The assertion comes before the switch, so a missing locale
    // ends the test with nothing to undo.
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    ASSERT_NE(utf8, locale_t{});
    // Changes the locale of the calling thread alone; the environment still says ISO-8859-1, which
    // lets the next two checks tell CP_THREAD_ACP from CP_ACP.
    locale_t previous = uselocale(utf8);
    EXPECT_EQ(ToBytes(CP_THREAD_ACP, u"\u00E9", 1), "\xC3\xA9") << "the thread's own locale";
    EXPECT_EQ(ToBytes(CP_ACP, u"\u00E9", 1), "\xE9") << "the ANSI code page stays the locale's";
    // The old locale must be back in place before the free, because a locale may not be freed
    // while a thread uses it. The checks above are non-fatal, so this is reached even when they
    // fail.
    uselocale(previous);
    freelocale(utf8);
}

}  // namespace
