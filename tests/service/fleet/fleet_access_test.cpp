// Who may read the fleet: `kvo-service token` makes and revokes operator tokens; /api/v1/
// answers 401 and no data without a valid one, and slows down an address that keeps guessing.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "failure_throttle.h"
#include "process_runner.h"
#include "service_fixture.h"
#include "service_process.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kvo::service::testing {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// The token is the first line of the output and the rest is cut off. Every call adds another token
// to the folder and leaves earlier ones valid, so a test can hold several.
std::string MakeToken(const fs::path& data) {
    const auto run = RunProcess({KVO_SERVICE_PROGRAM, "token", "--data", data.string()});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return run.output.substr(0, run.output.find('\n'));
}

TEST(FleetTokenTest, KeepsOnlyAHashAndRevokesByToken) {
    kvo::testing::TempDir dir;
    const std::string token = MakeToken(dir.path());
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    // This second call also puts a second token in the file, which the line count below expects.
    EXPECT_NE(MakeToken(dir.path()), token);
    const fs::path file = dir.path() / "operator-tokens";
    std::ifstream in(file);
    const std::string kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(kept.find(token), std::string::npos);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 2);
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // The mask drops the file type bits; what remains must let the owner read and write and give
    // nobody else access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The token to revoke comes on standard input, never in the command line `ps` shows.
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int exit_code;
        std::string says;
    };
    const std::string usage = "token takes nothing, or --revoke with the token on standard input";
    // The order matters: the first case revokes the token, so the second, with the same token,
    // must find it gone. Status 1 means an unknown token, status 2 a wrong use of the command.
    const std::vector<Case> cases = {
        {{"token", "--revoke"}, token + "\n", 0, "revoked"},
        {{"token", "--revoke"}, token, 1, "no such operator token"},
        {{"token", "--revoke"}, "", 2, "echo TOKEN | kvo-service token --revoke"},
        {{"token", "--revoke", token}, "", 2, usage},
        {{"token", "extra"}, "", 2, usage},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {KVO_SERVICE_PROGRAM};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.insert(argv.end(), {"--data", dir.path().string()});
        // Standard error is merged into the output so that error messages and normal answers can
        // be searched the same way.
        const auto run = kvo::testing::RunProgram(
            argv, kvo::testing::RunOptions{.input = c.input, .error_into_output = true});
        EXPECT_EQ(run.status, c.exit_code) << run.out;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    }
}

// sudo kvo-service token for a service that runs as a user of its own: that user can read it.
TEST(FleetTokenTest, RootGivesTheTokenFileTheDataFoldersOwner) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file away";
    }
    kvo::testing::TempDir dir;
    // A bare number is enough, since chown does not need an account to exist for it.
    const uid_t service_user = 4321;
    // The folder changes hands before the token is made, so the command, still running as root,
    // has to take the owner from the folder.
    ASSERT_EQ(chown(dir.path().c_str(), service_user, service_user), 0);
    MakeToken(dir.path());
    struct stat info {};
    ASSERT_EQ(stat((dir.path() / "operator-tokens").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, service_user);
    EXPECT_EQ(info.st_gid, service_user);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Runs a real service on a folder that holds two operator tokens. The one in revoked_ stays valid
// until a test revokes it.
class FleetAccessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        token_ = MakeToken(dir_.path());
        revoked_ = MakeToken(dir_.path());
        Start({});
    }
    void Start(const std::vector<std::string>& extra) {
        // Ends the running service before the next one opens the same data folder; assignment
        // alone would construct the new process while the old one still ran.
        service_.reset();
        service_ = std::make_unique<ServiceProcess>(KVO_SERVICE_PROGRAM, dir_.path(),
                                                    FixturePluginDir(), "/dev/null", extra);
    }
    // An empty authorization or forwarded_for leaves that header out altogether. A method other
    // than POST, PUT or DELETE is sent as GET.
    httplib::Result Request(const std::string& method, const std::string& path,
                            const std::string& authorization,
                            const std::string& forwarded_for = "") {
        httplib::Client client("127.0.0.1", service_->port());
        httplib::Headers headers;
        if (!forwarded_for.empty()) {
            headers.emplace("X-Forwarded-For", forwarded_for);
        }
        if (!authorization.empty()) {
            headers.emplace("Authorization", authorization);
        }
        if (method == "POST") {
            return client.Post(path, headers, "", "application/xml");
        }
        if (method == "PUT") {
            return client.Put(path, headers, R"({"name": "x"})", "application/json");
        }
        if (method == "DELETE") {
            return client.Delete(path, headers);
        }
        return client.Get(path, headers);
    }

    kvo::testing::TempDir dir_;
    std::string token_;
    std::string revoked_;
    std::unique_ptr<ServiceProcess> service_;
};

// With a good token, a path the API does not have is 404 and a method an endpoint does not
// take is 405 naming the ones it does, each with the API's JSON error.
TEST_F(FleetAccessTest, AnOperatorGets404And405InJson) {
    struct Case {
        std::string method;
        std::string path;
        int status;
        std::string allow;
    };
    // An empty allow stands for no Allow header, because get_header_value returns an empty string
    // for a header that is absent.
    const Case cases[] = {
        {"DELETE", "/api/v1/summary", 405, "GET, HEAD"},
        {"POST", "/api/v1/machines/pc-00", 405, "GET, HEAD"},
        {"PUT", "/api/v1/machines/pc-00", 405, "GET, HEAD"},
        {"DELETE", "/api/v1/machines/pc-00/label", 405, "GET, HEAD, PUT"},
        {"GET", "/api/v1/evaluate", 405, "POST"},
        {"GET", "/api/v1/machines/", 404, ""},
        {"GET", "/api/v1", 404, ""},
        {"GET", "/api/v1/summary/more", 404, ""},
    };
    for (const Case& c : cases) {
        const auto reply = Request(c.method, c.path, "Bearer " + token_);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(reply->get_header_value("Allow"), c.allow) << c.method << " " << c.path;
        EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json");
        EXPECT_TRUE(Json::parse(reply->body).contains("error")) << reply->body;
    }
}

TEST_F(FleetAccessTest, EveryEndpointAnswers401AndNoDataWithoutAValidToken) {
    // The service is already running here, so it has to notice a token revoked by another process
    // without a restart.
    const auto revoke = kvo::testing::RunProgram(
        {KVO_SERVICE_PROGRAM, "token", "--revoke", "--data", dir_.path().string()},
        revoked_ + "\n");
    ASSERT_EQ(revoke.status, 0) << revoke.out << revoke.err;
    struct Credential {
        std::string name;
        std::string header;
    };
    // The changed token ends in "x", which is not a hexadecimal digit, so it differs from the real
    // one whatever that ends in.
    const std::vector<Credential> credentials = {
        {"none", ""},
        {"another scheme", "Basic " + token_},
        {"empty bearer", "Bearer "},
        {"wrong token", "Bearer " + std::string(64, '0')},
        {"token with a byte changed", "Bearer " + token_.substr(0, 63) + "x"},
        {"revoked token", "Bearer " + revoked_},
    };
    // The last two are an unknown path and a method the endpoint does not take: without a token
    // they must answer 401 too, not the 404 or 405 an operator gets.
    const std::vector<std::pair<std::string, std::string>> endpoints = {
        {"GET", "/api/v1/summary"},
        {"GET", "/api/v1/machines"},
        {"GET", "/api/v1/machines/pc-00"},
        {"GET", "/api/v1/tests?format=csv"},
        {"GET", "/api/v1/distribution?value=ram.size"},
        {"POST", "/api/v1/evaluate?test=office-suite"},
        {"PUT", "/api/v1/machines/pc-00/label"},
        {"GET", "/api/v1/no-such-endpoint"},
        {"DELETE", "/api/v1/summary"},
    };
    // At most four wrong tries in a row, fewer than the throttle lets pass; a good token
    // clears the address after each run (the throttle has a test of its own below).
    for (const Credential& c : credentials) {
        // The nine endpoints run in groups of four, four and one, with a good request after each
        // group.
        for (std::size_t i = 0; i < endpoints.size(); i += 4) {
            for (std::size_t j = i; j < std::min(endpoints.size(), i + 4); ++j) {
                const auto& [method, path] = endpoints[j];
                const auto reply = Request(method, path, c.header);
                ASSERT_TRUE(reply);
                EXPECT_EQ(reply->status, 401) << c.name << ": " << method << " " << path;
                // A single member means the error stands alone, with no data beside it.
                EXPECT_EQ(Json::parse(reply->body).size(), 1u) << reply->body;
                EXPECT_EQ(reply->get_header_value("WWW-Authenticate"),
                          "Bearer realm=\"kvo-service\"");
            }
            const auto good = Request("GET", "/api/v1/summary", "Bearer " + token_);
            ASSERT_TRUE(good);
            ASSERT_EQ(good->status, 200) << good->body;
        }
    }
    // The valid token reads; the SOAP endpoint and the files the control needs need none.
    EXPECT_EQ(Request("GET", "/api/v1/summary", "bearer  " + token_ + " ")->status, 200);
    EXPECT_EQ(Request("GET", "/kelvora.ws/KVOWebService.asmx?wsdl", "")->status, 200);
    EXPECT_EQ(Request("GET", "/audio/config/config_ind.xml", "")->status, 200);
    EXPECT_EQ(Request("GET", "/fleet/", "")->status, 200);
}

TEST_F(FleetAccessTest, RepeatedFailuresFromOneAddressAreRefusedButARightTokenPasses) {
    const std::string wrong = "Bearer " + std::string(64, 'f');
    // This many failures are answered 401 and the next request is refused with 429.
    for (int i = 0; i < FailureThrottle::kFreeFailures; ++i) {
        EXPECT_EQ(Request("GET", "/api/v1/summary", wrong)->status, 401) << i;
    }
    const auto refused = Request("GET", "/api/v1/summary", wrong);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 429);
    // The first wait is one second, as the throttle's own test below works out for the failure
    // that reaches kFreeFailures.
    EXPECT_EQ(refused->get_header_value("Retry-After"), "1");
    EXPECT_EQ(Json::parse(refused->body).size(), 1u);
    // The operator behind the same address (a proxy, a NAT) is not locked out, and clears it.
    EXPECT_EQ(Request("GET", "/api/v1/summary", "Bearer " + token_)->status, 200);
    // A 401 here instead of 429 shows that the success above reset the count for this address.
    EXPECT_EQ(Request("GET", "/api/v1/summary", wrong)->status, 401);
}

TEST_F(FleetAccessTest, BehindTheTrustedProxyTheForwardedClientIsThrottled) {
    const std::string wrong = "Bearer " + std::string(64, 'f');
    struct Case {
        std::vector<std::string> options;
        std::string guesser;  // X-Forwarded-For of the guessing client
        std::string other;    // of another client, afterwards
        int other_status;
    };
    const std::vector<Case> cases = {
        // Without a trusted proxy a client cannot dodge the throttle by naming another address.
        {{}, "10.0.0.1", "10.0.0.2", 429},
        {{"--trusted-proxy", "127.0.0.1"}, "10.0.0.1", "10.0.0.2", 401},
        // The proxy's own entry is the last one; what the client wrote before it is not trusted.
        {{"--trusted-proxy", "127.0.0.1"}, "10.0.0.9, 10.0.0.1", "10.0.0.1, 10.0.0.2", 401},
        {{"--trusted-proxy", "127.0.0.1"}, "10.0.0.1", "10.0.0.9,10.0.0.1", 429},
        {{"--trusted-proxy", "192.0.2.1"}, "10.0.0.1", "10.0.0.2", 429},
    };
    for (const Case& c : cases) {
        // Restarting also empties the throttle, which the cases need because they reuse the same
        // addresses.
        Start(c.options);
        for (int i = 0; i < FailureThrottle::kFreeFailures; ++i) {
            EXPECT_EQ(Request("GET", "/api/v1/summary", wrong, c.guesser)->status, 401) << i;
        }
        EXPECT_EQ(Request("GET", "/api/v1/summary", wrong, c.guesser)->status, 429);
        EXPECT_EQ(Request("GET", "/api/v1/summary", wrong, c.other)->status, c.other_status)
            << c.guesser << " then " << c.other;
    }
}

TEST_F(FleetAccessTest, AFailingDatabaseAnswers500WithTheJsonError) {
    // A second connection drops the table while the service is running, so the next query that
    // needs it fails inside the request.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_.path() / "service.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "DROP TABLE fleet_tests", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const auto reply = Request("GET", "/api/v1/tests", "Bearer " + token_);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
    EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json");
    const Json body = Json::parse(reply->body);
    ASSERT_EQ(body.size(), 1u) << reply->body;
    // The message has to name the missing table, so an operator can tell what went wrong.
    EXPECT_NE(body["error"].get<std::string>().find("fleet_tests"), std::string::npos)
        << reply->body;
}

TEST(FailureThrottleTest, WaitDoublesWithEachFailureUpToTheLongestAndClearsOnSuccess) {
    // The throttle is handed the time with each call, so the test covers minutes of waiting
    // without sleeping.
    FailureThrottle throttle;
    const auto start = FailureThrottle::Clock::time_point();
    auto now = start;
    long expected = 0;
    for (int failure = 1; failure <= 16; ++failure) {
        throttle.Failed("10.0.0.1", now);
        // Negative while failures are still free, and 0 at the failure that starts the waiting.
        const int beyond = failure - FailureThrottle::kFreeFailures;
        // The wait is 1 second at beyond 0, then 2, 4 and so on up to 256 at 8. At 9 the shift
        // gives 512, which is cut to 300, and the inner limit keeps the shift at 9 from there on.
        expected = beyond < 0 ? 0 : std::min<long>(1L << std::min(beyond, 9), 300);
        EXPECT_EQ(throttle.Wait("10.0.0.1", now).count(), expected) << failure;
    }
    // Makes sure the loop got as far as the longest wait. With 16 failures that holds while
    // kFreeFailures is at most 7.
    EXPECT_EQ(expected, 300);
    // Failures of one address put no wait on another.
    EXPECT_EQ(throttle.Wait("10.0.0.2", now).count(), 0);
    // The wait has run out exactly 300 seconds after the last failure, not a moment later.
    EXPECT_EQ(throttle.Wait("10.0.0.1", now + std::chrono::seconds(300)).count(), 0);
    throttle.Succeeded("10.0.0.1");
    // Had the count survived the success, this would be failure 17 with a 300 second wait; counted
    // afresh it is the first and still free.
    throttle.Failed("10.0.0.1", now);
    EXPECT_EQ(throttle.Wait("10.0.0.1", now).count(), 0);
}

}  // namespace
}  // namespace kvo::service::testing
