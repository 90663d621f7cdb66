// The metrics' text as a Prometheus scrape reads it: counts from several threads summed, the
// histograms' cumulative buckets, the watched gauges summed per series and gone with their watch.
#include "metrics/service_metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "storage.h"

namespace kvo::service {
namespace {

using std::chrono::microseconds;

// Feeds known numbers into the process-wide metrics object and looks for exact lines in the text
// it produces. The tests share that object, so it is reset before and after each one; a leftover
// count would shift the totals. Tests record through metrics_, and ExpectLine asks the same
// instance for fresh text at each check.
class ServiceMetricsTest : public ::testing::Test {
  protected:
    void SetUp() override { ServiceMetrics::ResetForTests(); }
    void TearDown() override { ServiceMetrics::ResetForTests(); }

    // The line feeds on both sides force a whole-line match; without them an expected count of 4
    // would also be found in 4004.
    static void ExpectLine(const std::string& line) {
        const std::string text = ServiceMetrics::Instance().Text();
        EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << " in\n" << text;
    }

    // Bound before SetUp runs, so a reset has to clear the instance in place for this reference to
    // stay valid.
    ServiceMetrics& metrics_ = ServiceMetrics::Instance();
};

TEST_F(ServiceMetricsTest, RequestsFromSeveralThreadsAreSummedByEndpointAndStatus) {
    const std::size_t score = metrics_.Endpoint("/test-score");
    EXPECT_EQ(metrics_.Endpoint("/test-score"), score);
    std::vector<std::thread> threads;
    // Each thread records 1000 requests of 300 us, one of 2 s and one of 1 us, which makes 4008
    // over the four.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                metrics_.CountRequest(score, 200, microseconds(300));
            }
            metrics_.CountRequest(score, 503, microseconds(2'000'000));
            metrics_.CountRequest(score, 418, microseconds(1));
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    ExpectLine(R"(kvo_http_requests_total{endpoint="/test-score",status="200"} 4000)");
    ExpectLine(R"(kvo_http_requests_total{endpoint="/test-score",status="503"} 4)");
    ExpectLine(R"(kvo_http_requests_total{endpoint="/test-score",status="other"} 4)");
    // 300 us lies above 0.00025 s and within 0.0005 s; buckets count everything at or below.
    ExpectLine(
        R"(kvo_http_request_duration_seconds_bucket{endpoint="/test-score",le="0.00025"} 4)");
    ExpectLine(
        R"(kvo_http_request_duration_seconds_bucket{endpoint="/test-score",le="0.0005"} 4004)");
    // The four requests of 2 s lie above this bound, so they appear only under +Inf.
    ExpectLine(R"(kvo_http_request_duration_seconds_bucket{endpoint="/test-score",le="1"} 4004)");
    ExpectLine(
        R"(kvo_http_request_duration_seconds_bucket{endpoint="/test-score",le="+Inf"} 4008)");
    ExpectLine(R"(kvo_http_request_duration_seconds_count{endpoint="/test-score"} 4008)");
    // One thread adds 0.3 s + 2 s + 0.000001 s, and four times 2.300001 s is 9.200004 s.
    ExpectLine(R"(kvo_http_request_duration_seconds_sum{endpoint="/test-score"} 9.200004)");
}

TEST_F(ServiceMetricsTest, BatchesConnectionsAndReportsAreCounted) {
    // A batch of 100 is above 64 and within 128, so it first counts at le="128". The times sum to
    // 0.0004 s + 0.02 s = 0.0204 s.
    metrics_.CountBatch(1, microseconds(400));
    metrics_.CountBatch(100, microseconds(20'000));
    // The flag chooses between two counters and each call raises just one, so both end at 1.
    metrics_.CountConnection(false);
    metrics_.CountConnection(true);
    metrics_.CountStored(ReportKind::kSystem);
    metrics_.CountStorageError();
    ExpectLine(R"(kvo_group_commit_batch_reports_bucket{le="1"} 1)");
    ExpectLine(R"(kvo_group_commit_batch_reports_bucket{le="64"} 1)");
    ExpectLine(R"(kvo_group_commit_batch_reports_bucket{le="128"} 2)");
    ExpectLine("kvo_group_commit_batch_reports_sum 101");
    ExpectLine(R"(kvo_group_commit_seconds_bucket{le="0.0005"} 1)");
    ExpectLine("kvo_group_commit_seconds_sum 0.0204");
    ExpectLine("kvo_http_connections_total 1");
    ExpectLine("kvo_http_refused_connections_total 1");
    ExpectLine(R"(kvo_reports_stored_total{kind="system"} 1)");
    ExpectLine(R"(kvo_reports_stored_total{kind="test"} 0)");
    ExpectLine("kvo_storage_errors_total 1");
}

TEST_F(ServiceMetricsTest, GaugesOfOneSeriesAreSummedAndGoWithTheirWatch) {
    const std::string family = "kvo_test_depth";
    {
        // The returned objects keep the watches alive, so they need names; their end at the
        // closing brace removes the series. Queue a shows 2 + 3 = 5.
        const auto first = metrics_.WatchGauge(family, "Test.", R"(queue="a")", [] { return 2.0; });
        const auto second =
            metrics_.WatchGauge(family, "Test.", R"(queue="a")", [] { return 3.0; });
        const auto other = metrics_.WatchGauge(family, "Test.", R"(queue="b")", [] { return 1.0; });
        ExpectLine("# TYPE kvo_test_depth gauge");
        ExpectLine(R"(kvo_test_depth{queue="a"} 5)");
        ExpectLine(R"(kvo_test_depth{queue="b"} 1)");
    }
    EXPECT_EQ(metrics_.Text().find(family), std::string::npos);
}

}  // namespace
}  // namespace kvo::service
