// The bounds on an operator's work: evaluate refuses a document past its size with 413 naming
// the bound, and past the most evaluations at once answers 429; a search past its deadline
// answers 503; the failing values' counts stay exact for a few values and bounded for many.
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <nlohmann/json.hpp>

#include "fleet_store.h"
#include "postgres_cluster.h"
#include "postgres_connection.h"
#include "process_runner.h"
#include "requirements.h"
#include "service_fixture.h"
#include "service_process.h"
#include "support/temp_dir.h"
#include "value_tally.h"

namespace kvo::service::testing {
namespace {

using Json = nlohmann::json;

// A requirements document of `items` items on memory with the first `levels` of min, rec, opt.
std::string Document(int items, int levels) {
    // Builds the XML by plain concatenation, so the items are identical and the level count is
    // items times levels: 700 items with 3 levels give 2100. The level names come from kLevelNames
    // by an unchecked index, so levels must not exceed the 3 names there.
    std::string document = "<requirements><test id=\"big\" description=\"Big\">";
    for (int i = 0; i < items; ++i) {
        document += "<item id=\"71063\" name=\"ram.size\">";
        for (int level = 0; level < levels; ++level) {
            document += std::string("<") + kvo::analysis::kLevelNames[level] + " value=\"4096\"/>";
        }
        document += "</item>";
    }
    return document + "</test></requirements>";
}

// A service of its own with an operator token.
class Operator {
  public:
    // The token is made first, by a separate run of the same program on the same data directory,
    // and the service is then started on that directory. The extra arguments go to the service
    // only, not to the token run.
    explicit Operator(const std::vector<std::string>& extra = {}) {
        const auto made = RunProcess({KVO_SERVICE_PROGRAM, "token", "--data", dir_.path()});
        // Keeps the first line of the output. With no newline, find gives npos and substr takes
        // the whole output.
        token_ = made.output.substr(0, made.output.find('\n'));
        service_ = std::make_unique<ServiceProcess>(KVO_SERVICE_PROGRAM, dir_.path(),
                                                    FixturePluginDir(), "/dev/null", extra);
    }

    httplib::Result Get(const std::string& path) const {
        // A new client for each call keeps the method const and shares no connection between
        // threads, which matters when one request is held on another thread.
        httplib::Client client("127.0.0.1", service_->port());
        // A request held back by a table lock must outlast the client's own read timeout, or the
        // test would see a failed result instead of the service's status.
        client.set_read_timeout(60, 0);
        return client.Get(path, {{"Authorization", "Bearer " + token_}});
    }

    httplib::Result Evaluate(const std::string& document) const {
        httplib::Client client("127.0.0.1", service_->port());
        client.set_read_timeout(60, 0);
        return client.Post("/api/v1/evaluate", {{"Authorization", "Bearer " + token_}}, document,
                           "application/xml");
    }

  private:
    // Declared before service_, so it is destroyed after it: the directory outlives the process
    // that works in it.
    kvo::testing::TempDir dir_;
    std::string token_;
    std::unique_ptr<ServiceProcess> service_;
};

TEST(FleetBoundsTest, EvaluateRefusesADocumentPastItsBoundsWith413NamingIt) {
    const Operator service;
    struct Case {
        int items;
        int levels;
        int status;
        std::string says;
    };
    // The first row sits exactly on both bounds: 1000 items with 2 levels make 2000 levels. The
    // second breaks only the item bound, the third only the level bound (700 * 3 = 2100). The last
    // breaks both, and the answer must name the items.
    const std::vector<Case> cases = {
        {1000, 2, 200, ""},
        {1001, 1, 413, "1001 items; evaluate takes at most 1000"},
        {700, 3, 413, "2100 levels (min, rec and opt of its items); evaluate takes at most 2000"},
        {10000, 3, 413, "10000 items; evaluate takes at most 1000"},
    };
    for (const Case& c : cases) {
        const auto reply = service.Evaluate(Document(c.items, c.levels));
        ASSERT_TRUE(reply) << c.items;
        EXPECT_EQ(reply->status, c.status) << c.items << ": " << reply->body;
        if (c.status != 200) {
            EXPECT_EQ(Json::parse(reply->body)["error"], "the requirements document has " + c.says);
        }
    }
}

TEST(FleetBoundsTest, AnEvaluationPastTheMostAtOnceGets429) {
    PostgresCluster cluster;
    const std::string database = cluster.CreateDatabase();
    // One loop thread per connection, so the held evaluation blocks none of the others.
    const Operator service({"--database", database, "--max-evaluations", "1", "--threads", "4"});
    // ACCESS EXCLUSIVE conflicts even with a plain SELECT, so an evaluation that reads
    // fleet_machines stays blocked, holding the only place, until this transaction ends.
    PostgresConnection holder(database);
    holder.Execute("BEGIN");
    holder.Execute("LOCK TABLE fleet_machines IN ACCESS EXCLUSIVE MODE");
    auto held = std::async(std::launch::async, [&] { return service.Evaluate(Document(1, 1)); });
    PostgresConnection watcher(database);
    // Polls until a backend is really waiting on the lock; a second request sent earlier might win
    // the place itself. The watcher's own query also contains the table name, but it is not
    // waiting for a lock and so is not counted. It runs outside a transaction because PostgreSQL
    // would otherwise repeat the same activity snapshot.
    while (watcher
               .Run("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                    "AND query LIKE '%fleet_machines%'")
               .Integer(0, 0) == 0) {
        // Ends the loop if the evaluation returns early, since no lock wait would then ever
        // appear.
        ASSERT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "the evaluation did not wait for the lock";
    }
    const auto refused = service.Evaluate(Document(1, 1));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 429) << refused->body;
    EXPECT_EQ(refused->get_header_value("Retry-After"), "1");
    EXPECT_NE(Json::parse(refused->body)["error"].get<std::string>().find("1 evaluations"),
              std::string::npos)
        << refused->body;
    // Must come before held.get(), which blocks until the evaluation has got past the lock.
    holder.Execute("COMMIT");
    const auto answered = held.get();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200) << answered->body;
    // The finished evaluation must have given its place back, or this one would get 429 too.
    const auto after = service.Evaluate(Document(1, 1));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200) << after->body;
}

TEST(FleetBoundsTest, ASearchPastItsDeadlineGets503AndTheRestGoesOn) {
    PostgresCluster cluster;
    const std::string database = cluster.CreateDatabase();
    const Operator service({"--database", database});
    PostgresConnection holder(database);
    holder.Execute("BEGIN");
    holder.Execute("LOCK TABLE fleet_search_texts IN ACCESS EXCLUSIVE MODE");
    const auto started = std::chrono::steady_clock::now();
    // The lock is kept until the COMMIT further down, so this answer can only come from the
    // deadline and not from the table becoming free.
    const auto search = service.Get("/api/v1/machines?q=geforce");
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(search);
    EXPECT_EQ(search->status, 503) << search->body;
    EXPECT_EQ(search->get_header_value("Retry-After"), "1");
    EXPECT_EQ(Json::parse(search->body)["error"], "the search took longer than 2000 ms");
    EXPECT_GE(waited, FleetStore::kSearchDeadline);
    // The upper bound leaves room for a slow machine while still failing a search that is cut off
    // far too late.
    EXPECT_LT(waited, FleetStore::kSearchDeadline * 5);
    // Sent while the search table is still locked, so the plain list must not depend on it.
    const auto list = service.Get("/api/v1/machines");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 200) << list->body;
    // The operator sees it among the storage errors.
    const auto metrics = service.Get("/metrics");
    ASSERT_TRUE(metrics);
    // The newlines on both sides match a whole sample line, so a count of 10 does not pass. This
    // has to be read before the next request that times out.
    EXPECT_NE(metrics->body.find("\nkvo_storage_errors_total 1\n"), std::string::npos)
        << metrics->body;
    // A filtered, sorted list is held to the same deadline.
    holder.Execute("LOCK TABLE fleet_values IN ACCESS EXCLUSIVE MODE");
    // The holder's transaction is still open, so both tables are locked here.
    const auto filtered = service.Get("/api/v1/machines?os=debian&sort=ram.size&order=desc");
    ASSERT_TRUE(filtered);
    EXPECT_EQ(filtered->status, 503) << filtered->body;
    EXPECT_EQ(Json::parse(filtered->body)["error"], "the machine list took longer than 2000 ms");
    holder.Execute("COMMIT");
    const auto again = service.Get("/api/v1/machines?q=geforce");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200) << again->body;
}

TEST(ValueTallyTest, CountsExactlyWhileFewAndKeepsTheMostCommonOfMany) {
    ValueTally few(8);
    for (int i = 0; i < 8; ++i) {
        few.Add("v" + std::to_string(i), i + 1);
    }
    // Raises v0 from 1 to 2 without a ninth value, so the table is full but not past its size and
    // the top three stay the same.
    few.Add("v0");
    const std::vector<std::pair<std::string, std::int64_t>> top = {{"v7", 8}, {"v6", 7}, {"v5", 6}};
    EXPECT_EQ(few.MostCommon(3), top);
    EXPECT_EQ(few.MostCommon(20).size(), 8u);

    ValueTally many(8);
    ValueTally other(8);
    // Multiples of 10 are even, so all 10000 "common" entries go to other and reach many only
    // through Merge. The remaining 90000 values occur once each.
    for (int i = 0; i < 100000; ++i) {
        (i % 2 ? many : other).Add(i % 10 == 0 ? "common" : "unique-" + std::to_string(i));
    }
    many.Merge(other);
    EXPECT_LE(many.MostCommon(100).size(), 8u);
    EXPECT_EQ(many.MostCommon(1)[0].first, "common");
    // Past its size the table keeps the most common half, equal counts by value.
    ValueTally pruned(4);
    for (const auto& [value, machines] : std::vector<std::pair<std::string, int>>{
             {"a", 5}, {"b", 4}, {"c", 3}, {"d", 2}, {"e", 1}}) {
        // The fifth value takes the table past 4, and it is cut to 2 entries: a and b stay, while
        // c, d and e go.
        pruned.Add(value, machines);
    }
    const std::vector<std::pair<std::string, std::int64_t>> kept = {{"a", 5}, {"b", 4}};
    EXPECT_EQ(pruned.MostCommon(10), kept);
    ValueTally pruned_ties(4);
    for (const char* value : {"z", "x", "y", "w", "v"}) {
        // All five counts are 1, so the cut goes by value alone and v survives although it was
        // added last.
        pruned_ties.Add(value);
    }
    const std::vector<std::pair<std::string, std::int64_t>> kept_ties = {{"v", 1}, {"w", 1}};
    EXPECT_EQ(pruned_ties.MostCommon(10), kept_ties);
    // Equal counts come by value, so the answer does not depend on the table's order.
    ValueTally ties;
    ties.Add("b");
    ties.Add("a");
    const std::vector<std::pair<std::string, std::int64_t>> by_value = {{"a", 1}, {"b", 1}};
    EXPECT_EQ(ties.MostCommon(2), by_value);
}

}  // namespace
}  // namespace kvo::service::testing
