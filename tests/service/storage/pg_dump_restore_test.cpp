// The PostgreSQL way of backing kvo-service up, as its manual gives it: pg_dump of a served
// database, pg_restore into a fresh cluster, and the service serving from the copy with every
// report acknowledged before the dump.
#include <gtest/gtest.h>

#include <string>

#include "postgres_cluster.h"
#include "process_runner.h"
#include "service_process.h"
#include "soap_client.h"
#include "steady_client.h"
#include "support/temp_dir.h"

namespace kvo::service {
namespace {

// Makes the request for report n, whose session id is "dumped-n"; the checks at the end look for
// these ids.
std::string SessionReport(int n) {
    return testing::SessionReportRequest("dumped-" + std::to_string(n));
}

TEST(PgDumpRestoreTest, ADumpRestoredIntoAFreshClusterServesEveryReport) {
    kvo::testing::TempDir dir;
    const std::string dump = (dir.path() / "kvo.dump").string();
    // Kept outside the block because the count is needed after the first cluster is gone.
    int acknowledged = 0;
    {
        // This cluster and its service end with the block, so what is served later can only come
        // from the dump.
        testing::PostgresCluster first;
        const std::string url = first.CreateDatabase();
        testing::ServiceProcess service(KVO_SERVICE_PROGRAM, dir.path() / "first", "", "/dev/null",
                                        {"--database", url});
        testing::SteadyClient client(service.port(), SessionReport);
        ASSERT_TRUE(client.WaitForAnswers(5));
        // The count is final before the dump starts, so every report in it must be in the dump.
        acknowledged = client.Stop();
        EXPECT_EQ(service.Stop(), 0);
        // The custom format is one that pg_restore reads; it does not take a plain SQL script.
        const auto dumped =
            testing::RunProcess({"pg_dump", "--format=custom", "--file", dump, url});
        ASSERT_EQ(dumped.exit_code, 0) << dumped.output;
    }
    testing::PostgresCluster second;
    const std::string url = second.CreateDatabase();
    // Without --exit-on-error pg_restore carries on past a failed statement, and the fault would
    // show only later. With --no-owner the restored objects belong to the connecting user.
    const auto restored =
        testing::RunProcess({"pg_restore", "--no-owner", "--exit-on-error", "--dbname", url, dump});
    ASSERT_EQ(restored.exit_code, 0) << restored.output;

    testing::ServiceProcess service(KVO_SERVICE_PROGRAM, dir.path() / "second", "", "/dev/null",
                                    {"--database", url});
    // Numbers from 1000 keep the new reports apart from the dumped ones, whose numbers start at 0.
    testing::SteadyClient client(service.port(), [](int n) { return SessionReport(1000 + n); });
    EXPECT_TRUE(client.WaitForAnswers(1)) << "the restored database does not store";
    client.Stop();
    EXPECT_EQ(service.Stop(), 0);
    const auto listed =
        testing::RunProcess({KVO_SERVICE_PROGRAM, "reports", "--type", "s", "--database", url});
    ASSERT_EQ(listed.exit_code, 0) << listed.output;
    for (int n = 0; n < acknowledged; ++n) {
        // The quotes are part of the search: without them "dumped-1" would also be found in
        // "dumped-10".
        EXPECT_NE(listed.output.find("\"dumped-" + std::to_string(n) + "\""), std::string::npos)
            << n;
    }
    // The first report sent after the restore is listed too, so the copy takes new reports as well
    // as old ones.
    EXPECT_NE(listed.output.find("\"dumped-1000\""), std::string::npos);
}

}  // namespace
}  // namespace kvo::service
