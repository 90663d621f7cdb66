// kvo-service as a whole on each backend, killed with SIGKILL in the middle of a stream of
// reports from many clients: every report it acknowledged is stored, and stored once.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>

#include "backend_database.h"
#include "report_stream.h"
#include "service_process.h"
#include "storage_factory.h"
#include "support/temp_dir.h"

namespace kvo::service {
namespace {

class DurabilityTest : public ::testing::TestWithParam<std::string> {};

TEST_P(DurabilityTest, NoAcknowledgedReportIsLostOrDoubledWhenTheServiceIsKilled) {
    kvo::testing::TempDir dir;
    const testing::BackendDatabase database(GetParam(), dir.path() / "data");
    const std::string& url = database.url();
    testing::ServiceProcess service(KVO_SERVICE_PROGRAM, dir.path() / "data", "", "/dev/null",
                                    {"--database", url});
    // The kill falls at a different moment of the stream on every run.
    std::random_device seed;
    const size_t kill_after = 100 + seed() % 400;
    testing::ReportStream stream(service.port(), 16);
    stream.WaitForAcknowledged(kill_after, 60);
    service.Kill();
    stream.Stop();
    const auto acknowledged = stream.Acknowledged();

    ASSERT_GE(acknowledged.size(), kill_after);
    std::map<std::string, int> stored;
    for (const auto& report : StorageFactory::Open(url, 1)->Reports()) {
        ++stored[report.report.session_id];
    }
    for (const auto& id : acknowledged) {
        EXPECT_TRUE(stored.contains(id)) << id;
    }
    for (const auto& [id, count] : stored) {
        EXPECT_EQ(count, 1) << id;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, DurabilityTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& backend) { return backend.param; });

}  // namespace
}  // namespace kvo::service
