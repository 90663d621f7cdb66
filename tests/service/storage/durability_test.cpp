// kvo-service as a whole on each backend, killed with SIGKILL in the middle of a stream of
// reports from many clients: every report it acknowledged is stored, and stored once.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backend_database.h"
#include "service_process.h"
#include "storage_factory.h"
#include "support/temp_dir.h"

namespace kvo::service {
namespace {

std::string SessionReport(const std::string& id) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope "
           "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body>"
           "<LoadXmlDoc xmlns=\"http://Kelvora/\"><type>s</type><data><![CDATA[<session>"
           "<session_id>" +
           id +
           "</session_id><computer_id>c</computer_id><application>a</application></session>]]>"
           "</data></LoadXmlDoc></soap12:Body></soap12:Envelope>";
}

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
    std::mutex mutex;
    std::set<std::string> acknowledged;
    std::atomic<bool> stop = false;
    constexpr int kClients = 16;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", service.port());
            for (int r = 0; !stop && r < 5000; ++r) {
                const std::string id = std::to_string(c) + "-" + std::to_string(r);
                const auto reply = client.Post("/kelvora.ws/KVOWebService.asmx", SessionReport(id),
                                               "application/soap+xml; charset=utf-8");
                if (!reply)
                    return;  // the service is gone
                if (reply->status == 200) {
                    const std::lock_guard lock(mutex);
                    acknowledged.insert(id);
                }
            }
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            const std::lock_guard lock(mutex);
            if (acknowledged.size() >= kill_after)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    service.Kill();
    stop = true;
    for (auto& client : clients)
        client.join();

    ASSERT_GE(acknowledged.size(), kill_after);
    std::map<std::string, int> stored;
    for (const auto& report : StorageFactory::Open(url, 1)->Reports())
        ++stored[report.report.session_id];
    for (const auto& id : acknowledged)
        EXPECT_TRUE(stored.contains(id)) << id;
    for (const auto& [id, count] : stored)
        EXPECT_EQ(count, 1) << id;
}

INSTANTIATE_TEST_SUITE_P(Backends, DurabilityTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& backend) { return backend.param; });

}  // namespace
}  // namespace kvo::service
