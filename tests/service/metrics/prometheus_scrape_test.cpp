// The real Prometheus scrapes the real kvo-service's /metrics with an operator token, and its
// query API then shows the requests this test sent; without the token /metrics is refused.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>

#include "service/process_runner.h"
#include "service/service_process.h"
#include "support/child_process.h"
#include "support/file_text.h"
#include "support/process_events.h"
#include "support/temp_dir.h"

namespace kvo::service {
namespace {

namespace fs = std::filesystem;
using std::chrono_literals::operator""s;

// Checks the metrics from end to end: the service answers a known number of /healthz requests, and
// a Prometheus process that scrapes it must report the same number through its query API. The test
// makes its own requests with curl and follows the scrapes in the service's request log. Order
// matters: the service must run and the token file must exist before Prometheus starts, and the
// probes go out first so that the first scrape can already carry all seven.
constexpr int kProbes = 7;

// Returns the body, a line feed and the status code, so one comparison covers both. An empty token
// sends no Authorization header, which is how the refusal is tested.
std::string Curl(const std::string& url, const std::string& token = {}) {
    std::vector<std::string> argv = {"curl", "-sS", "-w", "\n%{http_code}", url};
    if (!token.empty()) {
        argv.insert(argv.end(), {"-H", "Authorization: Bearer " + token});
    }
    return testing::RunProcess(argv).output;
}

std::string ScrapeConfig(const std::string& target, const fs::path& token_file) {
    return "global:\n"
           "  scrape_interval: 250ms\n"
           "scrape_configs:\n"
           "  - job_name: kvo-service\n"
           "    authorization:\n"
           "      credentials_file: " +
           token_file.string() +
           "\n"
           "    static_configs:\n"
           "      - targets: ['" +
           target + "']\n";
}

// Prometheus on an ephemeral loopback port, which it names in its log.
class Prometheus {
  public:
    Prometheus(const fs::path& dir, const std::string& config)
        : log_(dir / "prometheus.log"), process_(Start(dir, config, log_)) {
        const bool listening = kvo::testing::WaitForText(log_, "msg=\"Listening on\"", 60s);
        std::smatch port;
        const std::string text = kvo::testing::ReadFileText(log_);
        if (!listening ||
            !std::regex_search(text, port, std::regex("Listening on\" address=127.0.0.1:(\\d+)"))) {
            throw std::runtime_error("prometheus did not start:\n" + text);
        }
        url_ = "http://127.0.0.1:" + port[1].str();
    }
    ~Prometheus() { process_.Stop(SIGTERM); }
    Prometheus(const Prometheus&) = delete;
    Prometheus& operator=(const Prometheus&) = delete;

    // The value of the query's one sample, or -1 while it has none.
    double Value(const std::string& query) const {
        const std::string answer = testing::RunProcess({"curl", "-sS", "-G", url_ + "/api/v1/query",
                                                        "--data-urlencode", "query=" + query})
                                       .output;
        // With exceptions switched off, an answer that is not JSON gives -1. So does a result with
        // several series, so a query must select exactly one.
        const auto json = nlohmann::json::parse(answer, nullptr, false);
        if (json.is_discarded() || json["data"]["result"].size() != 1) {
            return -1;
        }
        // A sample is a pair of timestamp and value, with the value as a string: [1700000000, "7"]
        // gives 7.
        return std::stod(json["data"]["result"][0]["value"][1].get<std::string>());
    }

  private:
    static kvo::testing::ChildProcess Start(const fs::path& dir, const std::string& config,
                                            const fs::path& log) {
        kvo::testing::WriteFileText(dir / "prometheus.yml", config);
        return kvo::testing::ChildProcess(
            {"prometheus", "--config.file=" + (dir / "prometheus.yml").string(),
             "--storage.tsdb.path=" + (dir / "tsdb").string(), "--web.listen-address=127.0.0.1:0"},
            {.environment = {}, .pipe_input = false, .pipe_output = false, .error_file = log});
    }

    // Must stay declared before process_: members are initialised in this order, and Start already
    // uses the path.
    fs::path log_;
    kvo::testing::ChildProcess process_;
    std::string url_;
};

class PrometheusScrapeTest : public ::testing::Test {
  protected:
    // Declared first because both paths are built from it. It outlives the processes, which are
    // locals of the test body.
    kvo::testing::TempDir dir_;
    fs::path data_ = dir_.path() / "data";
    fs::path log_ = dir_.path() / "requests.log";
};

TEST_F(PrometheusScrapeTest, PrometheusSeesTheRequestsThisTestSent) {
    testing::ServiceProcess service(KVO_SERVICE_PROGRAM, data_, KVO_FIXTURE_PLUGIN_DIR,
                                    log_.string());
    const std::string token =
        testing::RunProcess({KVO_SERVICE_PROGRAM, "token", "--data", data_.string()}).output;
    const std::string bare = token.substr(0, token.find('\n'));
    // This refusal is logged with 401, so the loop below, which looks for status 200, does not
    // count it.
    EXPECT_EQ(Curl("http://" + service.host() + "/metrics"),
              R"x({"error":"an operator token is needed (Authorization: Bearer)"})x"
              "\n401");
    for (int i = 0; i < kProbes; ++i) {
        ASSERT_EQ(Curl("http://" + service.host() + "/healthz"), "ok\n\n200");
    }
    // This read is the extra line that the loop allows for: scrape 1 waits for two lines, scrape 2
    // for three.
    const std::string own = Curl("http://" + service.host() + "/metrics", bare);
    EXPECT_NE(own.find("# TYPE kvo_http_requests_total counter"), std::string::npos) << own;
    // The delivery thread counted the empty outbox when it first looked.
    EXPECT_NE(own.find("# TYPE kvo_webhook_outbox_pending gauge\nkvo_webhook_outbox_pending 0\n"),
              std::string::npos)
        << own;

    kvo::testing::WriteFileText(dir_.path() / "token", bare + "\n");
    const Prometheus prometheus(dir_.path(), ScrapeConfig(service.host(), dir_.path() / "token"));
    const std::string query = R"(kvo_http_requests_total{endpoint="/healthz",status="200"})";
    // Each scrape is a line in the request log; the value is asked after each, a few at most.
    double seen = -1;
    // A log line shows that the service answered, not that Prometheus has stored the samples. A
    // query that comes too early gives -1, which is below kProbes, so the loop waits for another
    // scrape.
    for (int scrape = 1; scrape <= 5 && seen < kProbes; ++scrape) {
        const std::string line = "\"GET /metrics\" 200";
        ASSERT_TRUE(kvo::testing::WaitInFolder(dir_.path(), 60s, [&] {
            const std::string text = kvo::testing::ReadFileText(log_);
            std::size_t count = 0;
            for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
                ++count;
            }
            return count >= static_cast<std::size_t>(scrape) + 1;  // our own scrape was first
        })) << kvo::testing::ReadFileText(dir_.path() / "prometheus.log");
        seen = prometheus.Value(query);
    }
    EXPECT_EQ(seen, kProbes);
    // Prometheus makes the up series itself, with 1 for a successful scrape. The job label is the
    // job_name from ScrapeConfig.
    EXPECT_EQ(prometheus.Value(R"(up{job="kvo-service"})"), 1);
    EXPECT_EQ(service.Stop(), 0);
}

}  // namespace
}  // namespace kvo::service
