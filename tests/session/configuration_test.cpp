#include "session/configuration.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "debug/debugapi.h"
#include "foundation/error.h"
#include "foundation/log.h"

namespace kvo {
namespace {

using Settings = std::map<std::string, std::string>;

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// A fresh store per test, with the log written at every level and its lines collected.
class ConfigurationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Configuration::ResetForTesting();
        logging::Log::ResetForTesting();
        logging::Log::Instance().SetThreshold(0);
        handle_ =
            platform::debug::AddListener([this](const char* text) { lines_.push_back(text); });
    }
    void TearDown() override {
        platform::debug::RemoveListener(handle_);
        logging::Log::ResetForTesting();
        Configuration::ResetForTesting();
    }

    // The stored settings among `keys`: the store offers no listing, so a test names every key
    // its documents could set.
    static Settings Stored(const std::vector<std::string>& keys) {
        Settings stored;
        for (const std::string& key : keys) {
            if (Configuration::Instance().Has(key)) {
                stored[key] = Configuration::Instance().Get(key);
            }
        }
        return stored;
    }

    std::vector<std::string> lines_;

  private:
    int handle_ = 0;
};

TEST_F(ConfigurationTest, ReadXMLTakesTheFirstWordOfEachSetting) {
    struct Case {
        std::string document;
        Settings expected;
    };
    const Case cases[] = {
        // two words: only the first
        {kDeclaration + "<config><item id='a'>first second</item></config>", {{"a", "first"}}},
        // leading white space skipped, entities decoded
        {kDeclaration + "<config><item id='a'>\n\t  AT&amp;T&lt;1&gt; x</item></config>",
         {{"a", "AT&T<1>"}}},
        // white space alone, no content, an empty-element tag: no setting
        {kDeclaration +
             "<config><item id='a'> \n\t </item><item id='b'></item><item id='c'/></config>",
         {}},
        // content that begins with an element, a comment or a CDATA section: no setting
        {kDeclaration + "<config><item id='a'><b>x</b></item><item id='b'><!-- c -->x</item>"
                        "<item id='c'><![CDATA[x]]></item></config>",
         {}},
        // the same id twice: the last wins
        {kDeclaration + "<config><item id='a'>1</item><item id='a'>2</item></config>",
         {{"a", "2"}}},
        // any element with an id after the first item counts; before it, none does
        {kDeclaration + "<config><setting id='early'>1</setting><item id='a'>2</item>"
                        "<setting id='late'>3</setting><item>4</item></config>",
         {{"a", "2"}, {"late", "3"}}},
        // keys are case-sensitive
        {kDeclaration + "<config><item id='Key'>1</item><item id='key'>2</item></config>",
         {{"Key", "1"}, {"key", "2"}}},
        // settings are direct children of config only
        {kDeclaration + "<config><item id='a'>1<item id='inner'>2</item></item></config>",
         {{"a", "1"}}},
        // later top-level nodes are children of the declaration, so config is found after them
        {kDeclaration + "<!-- note --><config><item id='a'>1</item></config>", {{"a", "1"}}},
        // without a declaration the first element is the top node, so its own name is not found
        {"<config><item id='a'>1</item></config>", {}},
        // config must be a child of the top node
        {kDeclaration + "<root><config><item id='a'>1</item></config></root>", {}},
        // no item at all: elements with an id do not count
        {kDeclaration + "<config><setting id='a'>1</setting></config>", {}},
        // unparsable text, and bytes the XML library must not see
        {kDeclaration + "<config><item id='a'>1</item>", {}},
        {kDeclaration + "<config><item id='a'>\xFF\xFE"
                        "1</item></config>",
         {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        Configuration::ResetForTesting();
        Configuration::Instance().ReadXML(c.document);
        EXPECT_EQ(Stored({"a", "b", "c", "early", "late", "Key", "key", "inner"}), c.expected)
            << c.document;
    }
    EXPECT_TRUE(lines_.empty()) << "reading logs nothing, not even a failed parse";
}

TEST_F(ConfigurationTest, SettingsAccumulateAcrossReads) {
    Configuration& configuration = Configuration::Instance();
    configuration.Set("session_id", "{1}");
    configuration.ReadXML(kDeclaration + "<config><item id='a'>1</item></config>");
    configuration.ReadXML(kDeclaration + "<config><item id='b'>2</item></config>");
    configuration.ReadXML(kDeclaration + "<config><item id='a'>3</item></config>");
    EXPECT_EQ(Stored({"a", "b", "session_id"}),
              (Settings{{"a", "3"}, {"b", "2"}, {"session_id", "{1}"}}));
}

TEST_F(ConfigurationTest, GetOfAMissingKeyLogsAndRaises) {
    Configuration& configuration = Configuration::Instance();
    configuration.Set("lib_dir", "/opt/kelvora");
    EXPECT_EQ(configuration.Get("lib_dir"), "/opt/kelvora");
    EXPECT_FALSE(configuration.Has("LIB_DIR"));
    try {
        configuration.Get("LIB_DIR");
        FAIL() << "no exception";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Configuration setting not found.");
    }
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_NE(lines_[0].find(" ERR   | Configuration setting LIB_DIR not found.\n"),
              std::string::npos)
        << lines_[0];
}

TEST_F(ConfigurationTest, HasNeverLogs) {
    EXPECT_FALSE(Configuration::Instance().Has("ws_host"));
    Configuration::Instance().Set("ws_host", "127.0.0.1:9");
    EXPECT_TRUE(Configuration::Instance().Has("ws_host"));
    EXPECT_TRUE(lines_.empty());
}

TEST_F(ConfigurationTest, WriteXMLInKeyOrderWithEntities) {
    Configuration& configuration = Configuration::Instance();
    EXPECT_EQ(configuration.WriteXML(), "<?xml version=\"1.0\"?><config />\n");
    configuration.ReadXML(kDeclaration + "<config><item id='b'>x&amp;y</item></config>");
    configuration.Set("a\"<k>", "two  words > one");
    configuration.Set("c", "");
    EXPECT_EQ(configuration.WriteXML(),
              "<?xml version=\"1.0\"?><config><item id=\"a&quot;&lt;k&gt;\">two  words &gt; "
              "one</item><item\nid=\"b\">x&amp;y</item><item id=\"c\"></item></config>\n")
        << "the line passed 72 columns before the second id";
}

TEST_F(ConfigurationTest, WriteXMLWrapsOnlyBeforeAttributesAndReadsBack) {
    Configuration& configuration = Configuration::Instance();
    std::vector<std::string> keys;
    for (char letter = 'a'; letter <= 'l'; ++letter) {
        keys.push_back(std::string("setting_") + letter);
        configuration.Set(keys.back(), std::string("value_of_") + letter);
    }
    std::string written = configuration.WriteXML();
    std::string unwrapped = written;
    std::size_t wraps = 0;
    for (std::size_t at = unwrapped.find("\nid="); at != std::string::npos;
         at = unwrapped.find("\nid=", at)) {
        unwrapped[at] = ' ';
        ++wraps;
    }
    EXPECT_GT(wraps, 0u) << written;
    std::string expected = "<?xml version=\"1.0\"?><config>";
    for (char letter = 'a'; letter <= 'l'; ++letter) {
        expected +=
            std::string("<item id=\"setting_") + letter + "\">value_of_" + letter + "</item>";
    }
    EXPECT_EQ(unwrapped, expected + "</config>\n");

    Settings before = Stored(keys);
    Configuration::ResetForTesting();
    Configuration::Instance().ReadXML(written);
    EXPECT_EQ(Stored(keys), before);
}

}  // namespace
}  // namespace kvo
