// The built analysis plug-in, loaded with dlopen and driven through its exports in the order the
// control calls them: SetConfig, then SetRequirements, SetSystem and GetTest per test.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <kvo/plugin.h>

#include <string>

namespace {

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// Each test gets a new fixture object but the same loaded library, so what the plug-in remembers
// can carry over from one test to the next. Tests therefore set the requirements and the system
// their expectations depend on.
class AnalysisPluginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Loaded for the whole run and never closed, as the control keeps it.
        static void* const handle = dlopen(KVO_ANALYSIS_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        // The static handle is initialized once per run, and every later fixture copies it. If
        // loading failed, the null handle fails each test here, before its body runs.
        handle_ = handle;
        ASSERT_NE(handle_, nullptr) << dlerror();
        set_config_ = reinterpret_cast<KvoSetConfigFunction>(dlsym(handle_, "SetConfig"));
        set_requirements_ =
            reinterpret_cast<KvoSetRequirementsFunction>(dlsym(handle_, "SetRequirements"));
        set_system_ = reinterpret_cast<KvoSetSystemFunction>(dlsym(handle_, "SetSystem"));
        get_test_ = reinterpret_cast<KvoGetTestFunction>(dlsym(handle_, "GetTest"));
        // dlsym gives null for a missing export, so this check has to precede the first call
        // through any of the pointers.
        ASSERT_TRUE(set_config_ && set_requirements_ && set_system_ && get_test_);
        ASSERT_EQ(set_config_("<?xml version=\"1.0\"?><config/>\n"), 0);
    }

    int SetRequirements(const std::string& body) {
        // The joined string is a temporary that lives until the call returns; the plug-in gets a
        // pointer that is valid for just that long.
        return set_requirements_((kDeclaration + body).c_str());
    }
    int SetSystem(const std::string& groups) {
        return set_system_((kDeclaration + ("<groups>" + groups + "</groups>")).c_str());
    }
    // The results document, or "error N" for a non-zero result.
    std::string GetTest(const char* request = "") {
        // Starting from null shows whether the plug-in set the pointer: success without a document
        // comes back as "(null)" rather than building a string from a null pointer.
        const char* results = nullptr;
        int code = get_test_(request, &results);
        if (code != 0) {
            return "error " + std::to_string(code);
        }
        return results == nullptr ? "(null)" : results;
    }

    // Has the shape of one group from SystemInfo::AppendGroups, without the cid. The texts are not
    // escaped here, so the bare ampersand in the first test's adapter name reaches the plug-in as
    // it is and is expected back as an entity.
    static std::string Group(const std::string& id, int index, const std::string& value,
                             const std::string& score = "") {
        return "<group id='" + id + "'><index>" + std::to_string(index) + "</index><score>" +
               score + "</score><value>" + value + "</value></group>";
    }

    void* handle_ = nullptr;
    KvoSetConfigFunction set_config_ = nullptr;
    KvoSetRequirementsFunction set_requirements_ = nullptr;
    KvoSetSystemFunction set_system_ = nullptr;
    KvoGetTestFunction get_test_ = nullptr;
};

// Covers numbers, text matching, a rating and a missing value in one document, compared as a whole
// so that element order and escaping count too.
TEST_F(AnalysisPluginTest, WritesTheWholeResultsDocument) {
    // The three items differ on purpose: a plain number, a text that must contain "geforce"
    // together with a limit on the score instead of the value, and a resolution for which the
    // system below has no record.
    ASSERT_EQ(
        SetRequirements("<requirements><test id=\"7\" description=\"Racing &amp; Co\">"
                        "<item id=\"71063\" name=\"ram.size\">"
                        "<min description=\"2 GB\" value=\"2048\"/>"
                        "<rec description=\"16 GB\" value=\"16384\"/></item>"
                        "<item id=\"71064\" name=\"video.name\">"
                        "<min description=\"&lt;a GPU&gt;\" value=\"geforce\" op=\"contains\"/>"
                        "<opt description=\"rated 60\" value=\"60\" of=\"score\"/></item>"
                        "<item id=\"71214\" name=\"graphics.resolution\">"
                        "<rec description=\"HD\" value=\"1280x720\"/></item>"
                        "</test></requirements>"),
        0);
    // Two adapters: the second meets the requirement and is the one judged.
    ASSERT_EQ(SetSystem(Group("71063", 0, "8192") + Group("71064", 0, "Intel UHD", "20") +
                        Group("71064", 1, "NVIDIA GeForce GTX 1080 & Co", "75")),
              0);

    // Scores are capped at 100: 8192 against 2048 gives 100, and so does the rating of 75 against
    // 60. A level's summary averages the items that name it, so rec is (50 + 0) / 2 = 25 while opt
    // rests on the video item alone. "geforce" matches "GeForce", so case is ignored. An item
    // lists only the levels its requirement has.
    EXPECT_EQ(
        GetTest(),
        std::string(kDeclaration) +
            "<tests><test id=\"7\"><description>Racing &amp; Co</description><summary>"
            "<min><score>100</score><result>Pass</result></min>"
            // ram 8192 of 16384 is 50; the resolution is missing: Fail beats Unknown
            "<rec><score>25</score><result>Fail</result></rec>"
            "<opt><score>100</score><result>Pass</result></opt>"
            "</summary><system>"
            "<item id=\"71063\" name=\"ram.size\"><value>8192</value><requirement>"
            "<min><description>2 GB</description><score>100</score><result>Pass</result></min>"
            "<rec><description>16 GB</description><score>50</score><result>Fail</result></rec>"
            "</requirement></item>"
            "<item id=\"71064\" name=\"video.name\"><value>NVIDIA GeForce GTX 1080 &amp; Co</value>"
            "<requirement>"
            "<min><description>&lt;a "
            "GPU&gt;</description><score>100</score><result>Pass</result></min>"
            "<opt><description>rated 60</description><score>100</score><result>Pass</result></opt>"
            "</requirement></item>"
            "<item id=\"71214\" name=\"graphics.resolution\"><value></value><requirement>"
            "<rec><description>HD</description><score>0</score><result>Unknown</result></rec>"
            "</requirement></item>"
            "</system></test></tests>");
}

// Memory scores 100 with 2048 against 1024 and the absent processor speed scores 0, which averages
// to 50. One missing value is enough to keep the level from passing.
TEST_F(AnalysisPluginTest, SummaryIsUnknownWhenNothingFailsButAValueIsMissing) {
    ASSERT_EQ(SetRequirements("<requirements><test id=\"8\">"
                              "<item id=\"71063\" name=\"ram.size\"><min value=\"1024\"/></item>"
                              "<item id=\"71062\" name=\"cpu.speed\"><min value=\"1000\"/></item>"
                              "</test></requirements>"),
              0);
    ASSERT_EQ(SetSystem(Group("71063", 0, "2048")), 0);
    std::string results = GetTest();
    // Only the min summary is searched for; the full text is printed on failure.
    EXPECT_NE(results.find("<summary><min><score>50</score><result>Unknown</result></min>"),
              std::string::npos)
        << results;
}

TEST_F(AnalysisPluginTest, BadRequirementsFailUntilGoodOnesArrive) {
    // Three ways to be refused: text that is not XML, an operator the plug-in does not know, and a
    // word where the processor speed needs a number.
    const std::string bad[] = {
        "this is not xml <",
        std::string("<requirements><test><item id=\"71063\"><min value=\"2048\" op=\"about\"/>") +
            "</item></test></requirements>",
        "<requirements><test><item id=\"71062\"><min value=\"fast\"/></item></test></requirements>",
    };
    for (const std::string& body : bad) {
        // A refusal has to show twice, in the result of SetRequirements and again in the next
        // GetTest.
        EXPECT_NE(SetRequirements(body), 0) << body;
        // The earlier test is not judged in its place.
        EXPECT_EQ(GetTest().rfind("error ", 0), 0u) << body;
    }
    // The refusal must not stick. A test without items is accepted, and its id in the results
    // shows that the new requirements are in use.
    ASSERT_EQ(SetRequirements("<requirements><test id=\"9\"/></requirements>"), 0);
    EXPECT_NE(GetTest().find("<test id=\"9\">"), std::string::npos);
}

// A declaration with no root element is accepted and means that there are no requirements. The id
// then comes from the request, where it is decoded, and is escaped again both in the attribute and
// in the reason text. The item named in the request is not echoed: the system element stays empty.
TEST_F(AnalysisPluginTest, NoRequirementsTakeTheTestIdOfTheRequest) {
    ASSERT_EQ(set_requirements_(kDeclaration), 0);
    ASSERT_EQ(SetSystem(""), 0);
    EXPECT_EQ(GetTest("<?xml version=\"1.0\"?><tests><test id=\"a&amp;b\"><item id=\"71063\"/>"
                      "</test></tests>"),
              std::string(kDeclaration) +
                  "<tests><test id=\"a&amp;b\"><description></description><summary>"
                  "<min><score>0</score><result>Unknown</result>"
                  "<analysis>no requirements for test a&amp;b</analysis></min>"
                  "<rec><score>0</score><result>Unknown</result>"
                  "<analysis>no requirements for test a&amp;b</analysis></rec>"
                  "<opt><score>0</score><result>Unknown</result>"
                  "<analysis>no requirements for test a&amp;b</analysis></opt>"
                  "</summary><system></system></test></tests>");
}

TEST_F(AnalysisPluginTest, RequirementsWithoutTestOrItemsJudgeEveryLevelUnknown) {
    // Memory is present, so the Unknown results below come from the lack of requirements and not
    // from a missing value.
    ASSERT_EQ(SetSystem(Group("71063", 0, "2048")), 0);
    const struct {
        const char* body;
        const char* reason;
    } cases[] = {
        // the service knows no such test: no test element
        {"<requirements/>", "no requirements for test 3d-gmae"},
        // a test that names no item
        {"<requirements><test id=\"empty\"/></requirements>", "no requirements for test empty"},
    };
    // Both cases send the same request. Its id appears in the reason only when the requirements
    // hold no test element; otherwise their own id, "empty", is used.
    for (const auto& c : cases) {
        ASSERT_EQ(SetRequirements(c.body), 0) << c.body;
        const std::string results =
            GetTest("<?xml version=\"1.0\"?><tests><test id=\"3d-gmae\"/></tests>");
        EXPECT_NE(results.find("<min><score>0</score><result>Unknown</result><analysis>" +
                               std::string(c.reason) + "</analysis></min>"),
                  std::string::npos)
            << results;
        // Searches the whole document, so a Pass at any level would fail the case.
        EXPECT_EQ(results.find("Pass"), std::string::npos) << results;
    }
}

// Also pins down how null arguments are treated: a null system, null requirements and a null
// result pointer give an error code, whereas a null request is allowed.
TEST_F(AnalysisPluginTest, ASystemThatIsNoGroupsDocumentIsRefused) {
    EXPECT_NE(set_system_("garbage"), 0);
    EXPECT_NE(set_system_(nullptr), 0);
    EXPECT_NE(set_requirements_(nullptr), 0);
    const char* results = nullptr;
    EXPECT_NE(get_test_("", nullptr), 0);
    // Accepted requirements are needed before the last call, because a refused set makes GetTest
    // fail. GetTest then succeeds although both SetSystem calls of this test were refused.
    ASSERT_EQ(set_requirements_(kDeclaration), 0);
    EXPECT_EQ(get_test_(nullptr, &results), 0);
    EXPECT_NE(results, nullptr);
}

}  // namespace
