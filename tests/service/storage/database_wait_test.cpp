// kvo-service with its database held up: a report waiting for the database holds no event loop,
// so what needs no database (the configuration document) is answered meanwhile; a database that
// stops answering (its processes stopped) costs a request its deadline and a 503, never a hang,
// and once it is back the next request is served on a new connection. A database cut off (shut
// down at once, or every process killed) answers reports 503 within the deadline, and once it is
// started again the service opens new connections and stores again.
#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>

#include <chrono>
#include <future>

#include "postgres_cluster.h"
#include "postgres_connection.h"
#include "report_stream.h"
#include "service_process.h"
#include "support/temp_dir.h"

namespace kvo::service::testing {
namespace {

constexpr const char* kConfigPath = "/audio/config/config_ind.xml";
constexpr const char* kServicePath = "/kelvora.ws/KVOWebService.asmx";

httplib::Result PostReport(int port, const std::string& session_id) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    return client.Post(kServicePath, SessionReport(session_id),
                       "application/soap+xml; charset=utf-8");
}

// Sessions of the service waiting for a lock on the reports table.
std::int64_t WaitingForReports(PostgresConnection& watcher) {
    return watcher
        .Run(
            "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
            "AND query LIKE '%INSERT INTO reports%'")
        .Integer(0, 0);
}

TEST(DatabaseWaitTest, AReportWaitingForTheDatabaseHoldsNoEventLoop) {
    PostgresCluster cluster;
    const std::string database = cluster.CreateDatabase();
    kvo::testing::TempDir dir;
    // One event loop: before, the waiting report held it and every other request waited too.
    const ServiceProcess service(KVO_SERVICE_PROGRAM, dir.path(), "", "/dev/null",
                                 {"--database", database, "--threads", "1"});
    PostgresConnection holder(database);
    holder.Execute("BEGIN");
    holder.Execute("LOCK TABLE reports IN ACCESS EXCLUSIVE MODE");
    auto held = std::async(std::launch::async, [&] { return PostReport(service.port(), "held"); });
    PostgresConnection watcher(database);
    while (WaitingForReports(watcher) == 0) {
        ASSERT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "the report did not wait for the lock";
    }
    httplib::Client client("127.0.0.1", service.port());
    client.set_read_timeout(5, 0);
    for (int i = 0; i < 20; ++i) {
        const auto config = client.Get(kConfigPath);
        ASSERT_TRUE(config);
        EXPECT_EQ(config->status, 200);
    }
    EXPECT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    holder.Execute("COMMIT");
    const auto stored = held.get();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, 200) << stored->body;
}

// Every process of the server stopped, as a hung machine would leave it, and started again.
class Freeze {
  public:
    explicit Freeze(const PostgresCluster& cluster) : processes_(cluster.ServerProcesses()) {
        Signal(SIGSTOP);
    }
    ~Freeze() { Signal(SIGCONT); }
    Freeze(const Freeze&) = delete;
    Freeze& operator=(const Freeze&) = delete;

  private:
    void Signal(int signal_number) {
        for (const int process : processes_) {
            kill(process, signal_number);
        }
    }
    std::vector<int> processes_;
};

// kvo-service on a PostgreSQL server of its own with a database deadline of one second, one
// report stored.
class DatabaseDeadlineTest : public ::testing::Test {
  protected:
    using Clock = std::chrono::steady_clock;

    void SetUp() override {
        const auto before = PostReport(service.port(), "before");
        ASSERT_TRUE(before);
        ASSERT_EQ(before->status, 200) << before->body;
    }

    PostgresCluster cluster;
    const std::string database = cluster.CreateDatabase();
    kvo::testing::TempDir dir;
    const ServiceProcess service{KVO_SERVICE_PROGRAM,
                                 dir.path(),
                                 "",
                                 "/dev/null",
                                 {"--database", database, "--database-timeout", "1"}};
};

TEST_F(DatabaseDeadlineTest, AFrozenDatabaseCostsARequestItsDeadlineAndConfigurationGoesOn) {
    {
        const Freeze frozen(cluster);
        const auto started = Clock::now();
        auto refused =
            std::async(std::launch::async, [&] { return PostReport(service.port(), "frozen"); });
        httplib::Client client("127.0.0.1", service.port());
        client.set_read_timeout(1, 0);
        while (refused.wait_for(std::chrono::seconds(0)) == std::future_status::timeout) {
            const auto config = client.Get(kConfigPath);
            ASSERT_TRUE(config) << "the configuration document waited for the database";
            EXPECT_EQ(config->status, 200);
        }
        const auto answer = refused.get();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 503) << answer->body;
        EXPECT_EQ(answer->get_header_value("Retry-After"), "1");
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(4));
    }
    const auto after = PostReport(service.port(), "after");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200) << after->body;
}

// Sessions stored under a session id, read from the database itself.
std::int64_t StoredSessions(const std::string& database, const std::string& session_id) {
    PostgresConnection reader(database);
    return reader.Run("SELECT count(*) FROM sessions WHERE session_id = $1::text", {session_id})
        .Integer(0, 0);
}

struct CutOff {
    const char* name;
    void (PostgresCluster::*cut)();
};

void PrintTo(const CutOff& cut, std::ostream* out) {
    *out << cut.name;
}

class DatabaseCutOffTest : public DatabaseDeadlineTest,
                           public ::testing::WithParamInterface<CutOff> {};

TEST_P(DatabaseCutOffTest, ReportsAnswer503ConfigurationGoesOnAndStoringResumesOnceBack) {
    (cluster.*GetParam().cut)();
    httplib::Client client("127.0.0.1", service.port());
    client.set_read_timeout(1, 0);
    // More than one: the first meets the ended connection, the next a refused new one.
    for (const char* session_id : {"cut-1", "cut-2", "cut-3"}) {
        const auto started = Clock::now();
        const auto refused = PostReport(service.port(), session_id);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 503) << refused->body;
        EXPECT_EQ(refused->get_header_value("Retry-After"), "1");
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
        const auto config = client.Get(kConfigPath);
        ASSERT_TRUE(config) << "the configuration document waited for the database";
        EXPECT_EQ(config->status, 200);
    }
    cluster.Start();
    for (const char* session_id : {"after-1", "after-2"}) {
        const auto after = PostReport(service.port(), session_id);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->status, 200) << after->body;
        EXPECT_EQ(StoredSessions(database, session_id), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, DatabaseCutOffTest,
                         ::testing::Values(CutOff{"ImmediateShutdown", &PostgresCluster::Stop},
                                           CutOff{"EveryProcessKilled", &PostgresCluster::Kill}),
                         [](const auto& cut) { return std::string(cut.param.name); });

}  // namespace
}  // namespace kvo::service::testing
