// The bridge's request protocol against the real control, registered in a fresh prefix and
// created through the registry in this process. The control writes its log header when an
// instance is created, so the debug output shows whether a request created one.
#include "bridge_session.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "debug/debugapi.h"
#include "registry/winreg.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kvo::bridge {
namespace {

constexpr const char* kSite = "http://127.0.0.1:8640";

void SetAllowedSites(const std::string& block) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\Kelvora", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "AllowedSites", 0, REG_MULTI_SZ,
                             reinterpret_cast<const BYTE*>(block.data()),
                             static_cast<DWORD>(block.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

class DebugLines {
  public:
    DebugLines()
        : handle_(
              platform::debug::AddListener([this](const char* text) { lines_.push_back(text); })) {}
    ~DebugLines() { platform::debug::RemoveListener(handle_); }
    DebugLines(const DebugLines&) = delete;
    DebugLines& operator=(const DebugLines&) = delete;

    std::size_t Count() const { return lines_.size(); }

  private:
    std::vector<std::string> lines_;
    int handle_;
};

class BridgeSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const kvo::testing::ProgramRun registered =
            kvo::testing::RunProgram({KVO_PROGRAM_PATH, "regsvr", KVO_MODULE_PATH});
        ASSERT_EQ(registered.status, 0) << registered.err;
        SetAllowedSites(std::string(kSite) + '\0' + "https://kvo.example/" + '\0' + '\0');
    }

    nlohmann::json Ask(BridgeSession& session, nlohmann::json request,
                       const std::string& origin = kSite) {
        request["origin"] = origin;
        return session.Handle(request.dump());
    }

    kvo::testing::TempPrefix prefix_;
};

TEST_F(BridgeSessionTest, APageOfAnotherSiteGetsARefusalAndNoControl) {
    BridgeSession session(AllowedSites::FromRegistry());
    DebugLines debug;
    const nlohmann::json create = {{"id", 1}, {"object", 1}, {"op", "create"}};
    const nlohmann::json refused = Ask(session, create, "http://127.0.0.1:8641");
    EXPECT_EQ(refused["id"], 1);
    EXPECT_EQ(refused["error"], "the site http://127.0.0.1:8641 may not use the control");
    EXPECT_EQ(debug.Count(), 0u) << "a control was created for a refused site";

    // The same request from the allowed site creates the control, which logs as it starts.
    EXPECT_EQ(Ask(session, create), (nlohmann::json{{"id", 1}, {"hr", 0}, {"result", nullptr}}));
    EXPECT_GT(debug.Count(), 0u);
    // A refused site cannot reach a control that an allowed page created either.
    const nlohmann::json get = {{"id", 2}, {"object", 1}, {"op", "get"}, {"member", "ConfigID"}};
    EXPECT_TRUE(Ask(session, get, "https://other.example").contains("error"));
}

TEST_F(BridgeSessionTest, PerformsThePagesCallsThroughDispatch) {
    BridgeSession session(AllowedSites::FromRegistry());
    const auto result = [&](nlohmann::json request) {
        const nlohmann::json answer = Ask(session, std::move(request));
        EXPECT_EQ(answer["hr"], 0) << answer;
        return answer["result"];
    };
    result({{"id", 1}, {"object", 5}, {"op", "create"}, {"params", {{"ConfigID", "from-page"}}}});
    EXPECT_EQ(result({{"id", 2}, {"object", 5}, {"op", "get"}, {"member", "ConfigID"}}),
              "from-page");
    result({{"id", 3}, {"object", 5}, {"op", "put"}, {"member", "configid"}, {"args", {"new"}}});
    EXPECT_EQ(result({{"id", 4}, {"object", 5}, {"op", "get"}, {"member", "ConfigID"}}), "new");
    // A stub property answers 0 as a number.
    EXPECT_EQ(result({{"id", 5},
                      {"object", 5},
                      {"op", "get"},
                      {"member", "Present"},
                      {"args", {"os.name"}}}),
              0);
    result({{"id", 6}, {"object", 5}, {"op", "release"}});
    EXPECT_EQ(Ask(session, {{"id", 7}, {"object", 5}, {"op", "get"}, {"member", "ConfigID"}}),
              (nlohmann::json{{"id", 7}, {"error", "no control 5 on this page"}}));
}

TEST_F(BridgeSessionTest, MalformedRequestsAreAnsweredWithAnError) {
    BridgeSession session(AllowedSites::FromRegistry());
    Ask(session, {{"id", 1}, {"object", 1}, {"op", "create"}});
    const struct {
        std::string request;
        const char* error;
    } cases[] = {
        // not JSON at all
        {"{", "a request is a JSON object"},
        // an id the answer could not be matched by
        {R"({"id":"2","origin":"http://127.0.0.1:8640","object":1,"op":"release"})",
         "\"id\" must be a whole number"},
        // parameters that are not name and text pairs
        {R"({"id":2,"origin":"http://127.0.0.1:8640","object":9,"op":"create","params":["x"]})",
         "\"params\" must be an object of texts"},
        // no origin: nothing runs without one
        {R"({"id":2,"object":1,"op":"get","member":"ConfigID"})", "the request has no \"origin\""},
        // an object number that is not a whole number
        {R"({"id":3,"origin":"http://127.0.0.1:8640","object":"1","op":"get"})",
         "\"object\" must be a whole number"},
        // an operation the protocol does not have
        {R"({"id":4,"origin":"http://127.0.0.1:8640","object":1,"op":"eval","member":"x"})",
         "unknown op \"eval\""},
        // a put without its new value
        {R"({"id":5,"origin":"http://127.0.0.1:8640","object":1,"op":"put","member":"ConfigID"})",
         "a put needs the new value as its last argument"},
        // a member the control does not know
        {R"({"id":6,"origin":"http://127.0.0.1:8640","object":1,"op":"get","member":"Nope"})",
         "the control has no member 'Nope'"},
        // an argument a page cannot pass
        {R"({"id":7,"origin":"http://127.0.0.1:8640","object":1,"op":"get","member":"Value",)"
         R"("args":[[1]]})",
         "an argument is neither text, number, boolean nor null"},
        // the same object created twice
        {R"({"id":8,"origin":"http://127.0.0.1:8640","object":1,"op":"create"})",
         "control 1 exists already"},
    };
    for (const auto& c : cases) {
        const nlohmann::json answer = session.Handle(c.request);
        EXPECT_EQ(answer.value("error", ""), c.error) << c.request;
    }
}

// The extension's own requests about a site: whether it may use the control, and the person's
// choice, taken only on a connection no page has used and only for a web origin.
TEST_F(BridgeSessionTest, TheExtensionRecordsThePersonsChoiceOfASite) {
    constexpr const char* kOther = "http://localhost:8640";
    const auto site = [&](BridgeSession& session, const char* op, const std::string& origin) {
        return Ask(session, {{"id", 1}, {"op", op}}, origin);
    };
    BridgeSession asking(AllowedSites::FromRegistry());
    EXPECT_EQ(site(asking, "site", kOther),
              (nlohmann::json{{"id", 1}, {"allowed", false}, {"prompt", true}}));
    EXPECT_EQ(site(asking, "site", kSite)["allowed"], true);

    // Always allow reaches the registry; a session started later allows the site.
    BridgeSession always(AllowedSites::FromRegistry());
    EXPECT_EQ(site(always, "allow-site", kOther)["allowed"], true);
    EXPECT_TRUE(AllowedSites::FromRegistry().Allows(kOther));
    EXPECT_TRUE(AllowedSites::FromRegistry().Allows(kSite));  // the entries before stay
    BridgeSession revoking(AllowedSites::FromRegistry());
    EXPECT_EQ(site(revoking, "revoke-site", kOther)["allowed"], false);
    EXPECT_FALSE(AllowedSites::FromRegistry().Allows(kOther));

    // Allow once holds for its session alone.
    BridgeSession once(AllowedSites::FromRegistry());
    site(once, "allow-once", kOther);
    EXPECT_EQ(Ask(once, {{"id", 2}, {"object", 1}, {"op", "release"}}, kOther)["error"],
              "no control 1 on this page");
    EXPECT_FALSE(AllowedSites::FromRegistry().Allows(kOther));

    const struct {
        const char* op;
        std::string origin;
        const char* error;
    } refused[] = {
        {"allow-site", "http://localhost:8640/path",
         "\"http://localhost:8640/path\" is not a "
         "web site's origin"},
        {"allow-site", "null", "\"null\" is not a web site's origin"},
        {"allow-once", "file:///etc", "\"file:///etc\" is not a web site's origin"},
    };
    for (const auto& c : refused) {
        BridgeSession session(AllowedSites::FromRegistry());
        EXPECT_EQ(site(session, c.op, c.origin)["error"], c.error) << c.origin;
    }
    // A page's connection cannot change the list, whatever reaches the host on it.
    BridgeSession page(AllowedSites::FromRegistry());
    Ask(page, {{"id", 1}, {"object", 1}, {"op", "release"}});
    EXPECT_EQ(site(page, "allow-site", kOther)["error"],
              "a page's connection may not change the allowed sites");
    EXPECT_FALSE(AllowedSites::FromRegistry().Allows(kOther));
}

// An administrator turns the prompt off with "PromptSites" = "0": the extension asks no one, and
// the host takes no choice.
TEST_F(BridgeSessionTest, PromptSitesZeroTurnsThePromptOff) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\Kelvora", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "PromptSites", 0, REG_SZ, reinterpret_cast<const BYTE*>("0"), 2),
              ERROR_SUCCESS);
    RegCloseKey(key);
    BridgeSession session(AllowedSites::FromRegistry());
    EXPECT_EQ(Ask(session, {{"id", 1}, {"op", "site"}}, "http://localhost:8640")["prompt"], false);
    for (const char* op : {"allow-site", "allow-once"}) {
        BridgeSession fresh(AllowedSites::FromRegistry());
        EXPECT_EQ(Ask(fresh, {{"id", 1}, {"op", op}}, "http://localhost:8640")["error"],
                  "the administrator has turned the sites prompt off");
    }
    EXPECT_FALSE(AllowedSites::FromRegistry().Allows("http://localhost:8640"));
}

TEST(AllowedSites, AnOriginMustEqualAnEntry) {
    const AllowedSites sites({"http://127.0.0.1:8640", "HTTPS://Kvo.Example/"});
    const struct {
        const char* origin;
        bool allowed;
    } cases[] = {
        {"http://127.0.0.1:8640", true},                // an entry as written
        {"https://kvo.example", true},                  // case and a trailing slash do not count
        {"http://127.0.0.1:8641", false},               // another port
        {"https://127.0.0.1:8640", false},              // another scheme
        {"http://127.0.0.1:8640.evil.example", false},  // an entry as the start of another host
        {"http://evil.example/http://127.0.0.1:8640", false},  // an entry inside another origin
        {"null", false},                                       // an opaque origin
        {"", false},                                           // no origin at all
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sites.Allows(c.origin), c.allowed) << c.origin;
    }
}

TEST(AllowedSites, WithoutTheRegistryValueNoSiteIsAllowed) {
    kvo::testing::TempPrefix prefix;
    EXPECT_FALSE(AllowedSites::FromRegistry().Allows(kSite));
}

}  // namespace
}  // namespace kvo::bridge
