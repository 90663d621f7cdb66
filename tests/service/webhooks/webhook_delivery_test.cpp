// Webhooks against a real kvo-service on each backend and a real HTTP receiver on 127.0.0.1
// that checks every signature, answers 500 for a while and then 200, and counts each event by
// its delivery id: events are retried until delivered, given up after their bound, filtered by
// test, and survive a kill of the service between their report and their delivery.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backend_database.h"
#include "process_runner.h"
#include "service_process.h"
#include "service_server.h"
#include "soap_client.h"
#include "support/temp_dir.h"
#include "webhook_client.h"
#include "webhook_command.h"
#include "webhook_delivery.h"

namespace kvo::service {
namespace {

using Json = nlohmann::json;
using testing::RunProcess;
// The longest wait for something a test expects. Waits end as soon as their condition holds, so a
// large value costs time only when a test fails.
constexpr auto kGuard = std::chrono::seconds(60);

// Receives webhook events on loopback. A path answers 500 to its first `failures` requests, or
// to every request when `failures` is negative, then 200.
class Receiver {
  public:
    // One request whose signature was right, with the status chosen for it. Requests with a wrong
    // signature are only counted, never recorded here.
    struct Seen {
        std::string path;
        std::string delivery_id;
        std::string event;
        Json body;
        int status = 0;
    };

    // The socket listens once constructed; requests wait in its queue until the thread serves.
    explicit Receiver(const std::vector<std::string>& paths) {
        for (const std::string& path : paths) {
            // The handler copies the path, because it runs long after the loop and the caller's
            // list are gone.
            server_.Post(
                path, [this, path](const httplib::Request& request, httplib::Response& response) {
                    response.status = Answer(path, request);
                });
        }
        // Binding comes before the thread starts, so port_ is set for Url() and is not written
        // again while requests are served.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~Receiver() {
        // The thread sits in listen_after_bind() until stop() makes it return, so joining first
        // would wait forever.
        server_.stop();
        thread_.join();
    }

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    void FailFirst(const std::string& path, int failures) {
        const std::lock_guard lock(mutex_);
        // The count belongs to the path, not to an event, so several events sent to one path use
        // it up together. A path never set here counts as 0 and answers 200.
        failures_[path] = failures;
    }
    // Requests wait unanswered until Release().
    void Hold() {
        const std::lock_guard lock(mutex_);
        // Handlers wait on this without a time limit, so a test that holds must also release.
        held_ = true;
    }
    void Release() {
        {
            const std::lock_guard lock(mutex_);
            held_ = false;
        }
        // Several handlers can be waiting at once, so all are woken. The lock is given up first,
        // which lets them take it straight away.
        released_.notify_all();
    }
    void SetSecret(const std::string& path, const std::string& secret) {
        const std::lock_guard lock(mutex_);
        secrets_[path] = secret;
    }
    // Returns once `done` holds of what was received.
    template <typename Done>
    std::vector<Seen> WaitFor(Done done) {
        std::unique_lock lock(mutex_);
        // The condition is checked under the lock against everything received since the start, so
        // events that came before the call count too. A timeout marks the test failed but still
        // returns what arrived.
        EXPECT_TRUE(arrived_.wait_for(lock, kGuard, [&] { return done(seen_); }));
        // The caller gets a copy, which it can read without the lock while more requests come in.
        return seen_;
    }
    int BadSignatures() {
        const std::lock_guard lock(mutex_);
        return bad_signatures_;
    }

    // Requests answered 200 per delivery id.
    static std::map<std::string, int> Delivered(const std::vector<Seen>& seen) {
        std::map<std::string, int> delivered;
        for (const Seen& s : seen) {
            // Adding 0 still creates the entry, so an id that was only refused appears with 0. The
            // map's size is therefore the number of distinct ids, and a value of 2 would mean a
            // double delivery.
            delivered[s.delivery_id] += s.status == 200 ? 1 : 0;
        }
        return delivered;
    }

  private:
    static std::string Signature(const std::string& secret, const std::string& body) {
        unsigned char digest[crypto_auth_hmacsha256_BYTES];
        crypto_auth_hmacsha256_state state;
        // The init, update and final calls accept a key of any length, while the one-call form
        // needs a key of fixed size.
        crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(secret.data()),
                                    secret.size());
        crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(body.data()),
                                      body.size());
        crypto_auth_hmacsha256_final(&state, digest);
        // Two hex digits for each byte and a closing zero: 32 bytes need 65 characters.
        char hex[sizeof digest * 2 + 1];
        sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
        return std::string("sha256=") + hex;
    }

    int Answer(const std::string& path, const httplib::Request& request) {
        std::unique_lock lock(mutex_);
        const std::string signature = request.get_header_value("X-Kvo-Signature");
        const std::string expected = Signature(secrets_[path], request.body);
        // The sizes are compared first because sodium_memcmp reads expected.size() bytes from both
        // sides. A missing header gives an empty string and so counts as a bad signature.
        if (signature.size() != expected.size() ||
            sodium_memcmp(signature.data(), expected.data(), expected.size()) != 0) {
            ++bad_signatures_;
            // Leaving here neither uses up one of the path's failures nor wakes WaitFor.
            return 401;
        }
        // A reference, so the countdown is kept between requests. With 2 the answers are 500, 500,
        // 200; with -1 the value never changes and every answer is 500.
        int& failures = failures_[path];
        const int status = failures != 0 ? 500 : 200;
        if (failures > 0) {
            --failures;
        }
        // The request is recorded before the wait below, so a test can see an attempt that the
        // service has no answer to yet. Its status is already fixed at this point.
        seen_.push_back({path, request.get_header_value("X-Kvo-Delivery"),
                         request.get_header_value("X-Kvo-Event"), Json::parse(request.body),
                         status});
        arrived_.notify_all();
        // Waiting gives up the mutex, so other requests and the test's own calls go on while this
        // answer is held.
        released_.wait(lock, [this] { return !held_; });
        return status;
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    // Guards all the members below except the two condition variables, as handlers run on the
    // server's threads while the test reads and changes the same state.
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::condition_variable released_;
    bool held_ = false;
    std::map<std::string, std::string> secrets_;
    std::map<std::string, int> failures_;
    std::vector<Seen> seen_;
    int bad_signatures_ = 0;
};

// Each test runs against the backend named by its parameter. The command line and the service get
// the same database and data folder, so webhooks added by a command before Start() are known to
// the service.
class WebhookDeliveryTest : public ::testing::TestWithParam<std::string> {
  protected:
    WebhookDeliveryTest() : database_(GetParam(), data()) {
        std::filesystem::create_directories(data());
    }

    std::filesystem::path data() const { return dir_.path() / "data"; }

    testing::ProcessResult Command(std::vector<std::string> words) const {
        // The program goes in front and the shared options at the end, so callers pass only the
        // subcommand and its own arguments.
        words.insert(words.begin(), KVO_SERVICE_PROGRAM);
        words.insert(words.end(), {"--database", database_.url(), "--data", data().string()});
        return RunProcess(words);
    }
    // The secret `webhook add` printed alone on its last line.
    std::string AddWebhook(const std::vector<std::string>& words) const {
        std::vector<std::string> command = {"webhook", "add"};
        command.insert(command.end(), words.begin(), words.end());
        const auto added = Command(command);
        EXPECT_EQ(added.exit_code, 0) << added.output;
        // Trailing newlines are cut first, otherwise the last line would be empty. For example
        // "added\nabc\n" becomes "added\nabc", and the text after its last newline is "abc". With
        // a single line rfind finds nothing, and npos + 1 is 0, which keeps the whole text.
        std::string out = added.output.substr(0, added.output.find_last_not_of('\n') + 1);
        return out.substr(out.rfind('\n') + 1);
    }
    // id -> the columns of `webhook list`.
    std::map<std::string, std::vector<std::string>> Listed() const {
        const auto listed = Command({"webhook", "list"});
        EXPECT_EQ(listed.exit_code, 0) << listed.output;
        std::map<std::string, std::vector<std::string>> rows;
        std::istringstream lines(listed.output);
        std::string line;
        std::getline(lines, line);
        // The tests pick columns by number, so the header is checked in full: 4 is pending, 5
        // failed, 6 delivered, 7 the last delivery, 8 its status and 9 the last error.
        EXPECT_EQ(line,
                  "id\turl\tevents\ttest\tpending\tfailed\tdelivered\tlast delivery\tstatus\t"
                  "last error");
        while (std::getline(lines, line)) {
            std::vector<std::string> columns;
            std::istringstream fields(line);
            // An empty field between two tabs is kept, so the later columns stay in place. An
            // empty field at the very end of the line is not, so such a row is one column shorter.
            for (std::string field; std::getline(fields, field, '\t');) {
                columns.push_back(field);
            }
            rows[columns.at(0)] = columns;
        }
        return rows;
    }
    // An operator token for the service's API.
    std::string Token() const {
        const auto made = RunProcess({KVO_SERVICE_PROGRAM, "token", "--data", data().string()});
        EXPECT_EQ(made.exit_code, 0) << made.output;
        return made.output.substr(0, made.output.find('\n'));
    }
    // `retry` is the first wait before an attempt again, in milliseconds.
    std::unique_ptr<testing::ServiceProcess> Start(const std::string& retry = "20") const {
        // The bound of 4 attempts is what the tests count against. Returning a pointer lets a test
        // put a new process in place of a killed one.
        return std::make_unique<testing::ServiceProcess>(
            KVO_SERVICE_PROGRAM, data(), "", "/dev/null",
            std::vector<std::string>{"--database", database_.url(), "--webhook-retry", retry,
                                     "--webhook-attempts", "4", "--webhook-timeout", "1"});
    }
    void Post(const testing::ServiceProcess& service, const std::string& type,
              const std::string& document) const {
        httplib::Client client("127.0.0.1", service.port());
        const auto reply =
            client.Post(ServiceServer::kServicePath,
                        testing::LoadXmlDocEnvelope(type, "<?xml version=\"1.0\"?>" + document),
                        "application/soap+xml; charset=utf-8");
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(reply);
        ASSERT_NE(reply->body.find("<LoadXmlDocResult>OK</LoadXmlDocResult>"), std::string::npos)
            << reply->body;
    }
    // A session and a system report of the machine, with memory, processor and, when given, a
    // network device's hashed address.
    void PostSystem(const testing::ServiceProcess& service, const std::string& session,
                    const std::string& ram, const std::string& computer = "pc-1",
                    const std::string& mac = "") const {
        // The session goes first because the system report below refers to it by its id.
        Post(service, "s",
             "<session><session_id>" + session + "</session_id><computer_id>" + computer +
                 "</computer_id><application>a</application></session>");
        // Without an address the whole group is left out, rather than sent with an empty value.
        const std::string mac_group =
            mac.empty() ? ""
                        : "<group id='71209'><index>0</index><score></score><value>" + mac +
                              "</value></group>";
        Post(service, "i",
             "<system><session id=\"" + session + "\"></session><profile id=\"" + computer +
                 "\"></profile><groups>"
                 "<group id='71063'><index>0</index><score></score><value>" +
                 ram +
                 "</value></group><group id='71061'><index>0</index><score></score>"
                 "<value>Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz</value></group>" +
                 mac_group + "</groups></system>");
    }
    void PostTest(const testing::ServiceProcess& service, const std::string& session,
                  const std::string& test) const {
        // The results are fixed, Pass for min and Fail for rec, and the tests compare the event's
        // levels with exactly these.
        Post(service, "t",
             "<tests><session_id>" + session + "</session_id><test id=\"" + test +
                 "\"><summary><min><score>100</score><result>Pass</result></min><rec><score>50"
                 "</score><result>Fail</result></rec></summary></test></tests>");
    }

    // Declared before database_, whose initialiser calls data() and so needs this folder to exist.
    kvo::testing::TempDir dir_;
    testing::BackendDatabase database_;
};

TEST_P(WebhookDeliveryTest, EventsAreSignedRetriedUntilDeliveredOnceAndGivenUpAfterTheirBound) {
    Receiver receiver({"/hook", "/tests", "/gone"});
    // The items of a braced list are evaluated from left to right, so the webhooks get the ids 1,
    // 2 and 3 in this order, which the lookups below rely on.
    const std::vector<std::string> secrets = {
        AddWebhook({receiver.Url("/hook"), "--events", "change,test-outcome"}),
        AddWebhook({receiver.Url("/tests"), "--events", "test-outcome", "--test", "photo-editor"}),
        AddWebhook({receiver.Url("/gone"), "--events", "change"})};
    // A secret is known only once its webhook is added, and it must be set before the service
    // sends anything, or its events would count as badly signed.
    receiver.SetSecret("/hook", secrets[0]);
    receiver.SetSecret("/tests", secrets[1]);
    receiver.SetSecret("/gone", secrets[2]);
    const std::string token = Token();
    // Three refusals shared by the events of this path leave even the unluckiest one its fourth
    // and last attempt.
    receiver.FailFirst("/hook", 3);
    // This path never accepts, so its one event must use up all 4 attempts.
    receiver.FailFirst("/gone", -1);
    const auto service = Start();

    PostSystem(*service, "s-1", "4096");
    // Same computer with other memory: the first report had nothing to differ from, so this one
    // raises the single change event.
    PostSystem(*service, "s-2", "12288");
    PostTest(*service, "s-2", "office-suite");
    // Waits for both events of /hook, the change and the office-suite outcome, and for the 4
    // refused attempts of the change on /gone.
    auto seen = receiver.WaitFor([](const auto& all) {
        int delivered = 0;
        int gone = 0;
        for (const auto& s : all) {
            delivered += s.path == "/hook" && s.status == 200;
            gone += s.path == "/gone";
        }
        return delivered == 2 && gone == 4;
    });
    // Deliveries go a batch at a time, and these events come after every earlier one was
    // answered, so once one of them arrives every earlier one was settled.
    PostTest(*service, "s-2", "photo-editor");
    // The second webhook takes only photo-editor, so the first request on /tests must come from
    // the report just posted.
    seen = receiver.WaitFor([](const auto& all) {
        return std::any_of(all.begin(), all.end(),
                           [](const auto& s) { return s.path == "/tests"; });
    });

    EXPECT_EQ(receiver.BadSignatures(), 0);
    const auto last =
        std::find_if(seen.begin(), seen.end(), [](const auto& s) { return s.path == "/tests"; });
    ASSERT_NE(last, seen.end());
    std::map<std::string, Json> events;  // of /hook before the last report, by delivery id
    for (const auto& s : seen) {
        EXPECT_EQ(s.body["delivery_id"], s.delivery_id);
        EXPECT_EQ(s.body["event"], s.event);
        EXPECT_FALSE(s.body["time"].get<std::string>().empty());
        // /hook has no test filter and also gets the photo-editor outcome, which may or may not
        // have arrived by now. Comparing report ids leaves it out, so the count below does not
        // depend on timing.
        if (s.path == "/hook" && s.body["report_id"] < last->body["report_id"]) {
            // Attempts at the same event share a delivery id, so retries fall into one entry.
            events[s.delivery_id] = s.body;
        }
    }
    const auto delivered = Receiver::Delivered(seen);
    ASSERT_EQ(events.size(), 2u);
    for (const auto& [id, body] : events) {
        EXPECT_EQ(delivered.at(id), 1) << id;
        EXPECT_EQ(body["computer_id"], "pc-1");
        if (body["event"] == "change") {
            // Only the memory is listed, as the processor is the same in both reports.
            EXPECT_EQ(body["changes"], Json::parse(R"([{"value_id":"71063","index":"0",
                "change":"changed","old":"4096","new":"12288"}])"));
        } else {
            EXPECT_EQ(body["event"], "test-outcome");
            EXPECT_EQ(body["test_id"], "office-suite");
            EXPECT_EQ(body["session_id"], "s-2");
            EXPECT_EQ(body["levels"], Json::parse(R"({"min":"Pass","rec":"Fail"})"));
        }
    }
    const auto gone =
        std::count_if(seen.begin(), seen.end(), [](const auto& s) { return s.path == "/gone"; });
    // A fifth request would mean that the event was tried again after its bound.
    EXPECT_EQ(gone, 4);
    const auto tests =
        std::count_if(seen.begin(), seen.end(), [](const auto& s) { return s.path == "/tests"; });
    EXPECT_EQ(tests, 1) << "only the photo-editor outcome";

    const auto listed = Listed();
    ASSERT_EQ(listed.size(), 3u);
    const auto& hook = listed.at("1");
    EXPECT_EQ(hook[1], receiver.Url("/hook"));
    EXPECT_EQ(hook[2], "change,test-outcome");
    EXPECT_EQ(hook[5], "0");                                // failed
    // The change and the two test outcomes make three. The last may still be pending, so only the
    // sum is certain.
    EXPECT_EQ(std::stoi(hook[4]) + std::stoi(hook[6]), 3);  // pending + delivered
    EXPECT_EQ(listed.at("2")[3], "photo-editor");
    EXPECT_EQ(listed.at("2")[8], "delivered");
    const auto& gone_row = listed.at("3");
    // Columns 4 to 6: nothing pending, one event given up, none delivered.
    EXPECT_EQ((std::vector<std::string>(gone_row.begin() + 4, gone_row.begin() + 7)),
              (std::vector<std::string>{"0", "1", "0"}));
    EXPECT_EQ((std::vector<std::string>(gone_row.begin() + 8, gone_row.end())),
              (std::vector<std::string>{"failed", "answered HTTP 500"}));

    // The API answers what the command lists, and never a secret.
    httplib::Client client("127.0.0.1", service->port());
    // The same request without a token must be refused.
    EXPECT_EQ(client.Get("/api/v1/webhooks")->status, 401);
    const auto answer = client.Get("/api/v1/webhooks", {{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    for (const std::string& secret : secrets) {
        // The raw text is searched, so a secret would be found under whatever name it was sent.
        EXPECT_EQ(answer->body.find(secret), std::string::npos);
    }
    const Json webhooks = Json::parse(answer->body).at("webhooks");
    ASSERT_EQ(webhooks.size(), 3u);
    for (const Json& w : webhooks) {
        const auto& row = listed.at(std::to_string(w.at("id").get<int>()));
        EXPECT_EQ(w.at("url"), row[1]);
        EXPECT_EQ(w.at("events"), row[2]);
        // A webhook without a test filter has null here and an empty column in the list.
        EXPECT_EQ(w.at("test_id").is_null() ? "" : w.at("test_id").get<std::string>(), row[3]);
        EXPECT_FALSE(w.contains("secret"));
    }
    // The first webhook's last events may still be settling; the others are settled.
    for (const int i : {1, 2}) {
        // The array counts from 0 and the ids from 1, so entry i is webhook i + 1.
        const auto& row = listed.at(std::to_string(i + 1));
        const Json& w = webhooks[i];
        // Columns 4 to 8, from pending to the status of the last delivery; numbers are turned into
        // text to compare with the printed row.
        EXPECT_EQ((std::vector<std::string>{std::to_string(w.at("pending").get<int>()),
                                            std::to_string(w.at("failed").get<int>()),
                                            std::to_string(w.at("delivered").get<int>()),
                                            w.at("last_delivery"), w.at("last_delivery_status")}),
                  (std::vector<std::string>(row.begin() + 4, row.begin() + 9)));
        EXPECT_FALSE(row[7].empty());
    }
    EXPECT_EQ(webhooks[2].at("last_error"), "answered HTTP 500");
    EXPECT_TRUE(webhooks[1].at("last_error").is_null());

    // Prune takes the events given up or delivered before its time with the reports.
    EXPECT_EQ(Command({"prune", "--older-than", "0"}).exit_code, 0);
    // The webhook itself stays listed after the prune; only its counts fall to 0.
    const auto pruned = Listed().at("3");
    EXPECT_EQ((std::vector<std::string>(pruned.begin() + 4, pruned.begin() + 7)),
              (std::vector<std::string>{"0", "0", "0"}));
    EXPECT_EQ(Command({"webhook", "remove", "3"}).exit_code, 0);
    EXPECT_FALSE(Listed().contains("3"));
    // Removing the same id twice must fail with a message rather than pass silently.
    const auto again = Command({"webhook", "remove", "3"});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_NE(again.output.find("no webhook 3"), std::string::npos) << again.output;
}

// Two machines reporting under one computer id within a day raise its shared-id flag once: one
// shared-id event, whatever follows.
TEST_P(WebhookDeliveryTest, ASharedIdIsSentOnceWhenTheFlagIsRaised) {
    Receiver receiver({"/hook"});
    receiver.SetSecret("/hook",
                       AddWebhook({receiver.Url("/hook"), "--events", "shared-id,test-outcome"}));
    const auto service = Start();
    // One computer id with three different network addresses. The third report disagrees as well,
    // yet must not raise a second event.
    PostSystem(*service, "s-1", "8192", "pc-clone", "aa11");
    PostSystem(*service, "s-2", "8192", "pc-clone", "bb22");
    PostSystem(*service, "s-3", "8192", "pc-clone", "cc33");
    receiver.WaitFor([](const auto& all) { return !all.empty(); });
    // This one goes after every event of the reports before was posted.
    PostTest(*service, "s-3", "office-suite");
    const auto seen = receiver.WaitFor([](const auto& all) {
        return std::any_of(all.begin(), all.end(),
                           [](const auto& s) { return s.event == "test-outcome"; });
    });
    std::vector<Json> shared;
    for (const auto& s : seen) {
        if (s.event == "shared-id") {
            shared.push_back(s.body);
        }
    }
    // Must stop the test on failure, since shared[0] is read next.
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0]["computer_id"], "pc-clone");
    EXPECT_LT(shared[0]["previous_report_id"], shared[0]["report_id"]);
    EXPECT_EQ(receiver.BadSignatures(), 0);
}

// Killed after the report was stored and before its event was delivered (while the receiver
// holds its first attempt unanswered), the service delivers the same event, once, when it starts
// again and the attempt's lease has passed.
TEST_P(WebhookDeliveryTest, AnEventSurvivesAKillBetweenItsReportAndItsDelivery) {
    Receiver receiver({"/hook"});
    receiver.SetSecret("/hook", AddWebhook({receiver.Url("/hook"), "--events", "test-outcome"}));
    // The held attempt uses up this one refusal at the moment it arrives, so the next attempt gets
    // 200.
    receiver.FailFirst("/hook", 1);
    // Has to come before the report is posted, or the first attempt could be answered before the
    // kill.
    receiver.Hold();
    auto service = Start();
    PostTest(*service, "s-1", "office-suite");
    const auto refused = receiver.WaitFor([](const auto& all) { return !all.empty(); });
    // The kill comes before the release, so the service cannot act on the answer; what it knows of
    // the event after the restart must come from the database.
    service->Kill();
    receiver.Release();

    // The new process gets the same database and data folder, and no report is posted again.
    service = Start();
    const auto seen = receiver.WaitFor([](const auto& all) {
        return std::any_of(all.begin(), all.end(), [](const auto& s) { return s.status == 200; });
    });
    const auto delivered = Receiver::Delivered(seen);
    // One id in all, the refused attempt included, so the restart sent the stored event and did
    // not make a new one.
    EXPECT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered.at(refused.front().delivery_id), 1);
    EXPECT_EQ(receiver.BadSignatures(), 0);
}

// Two refused events wait for an attempt again far off, and /metrics counts them.
TEST_P(WebhookDeliveryTest, MetricsCountTheEventsWaitingInTheOutbox) {
    Receiver receiver({"/hook"});
    receiver.SetSecret("/hook", AddWebhook({receiver.Url("/hook"), "--events", "test-outcome"}));
    receiver.FailFirst("/hook", -1);
    const std::string token = Token();
    // 600000 ms is ten minutes, far beyond the 60 seconds of kGuard, so no second attempt can
    // change the count while the test looks.
    const auto service = Start("600000");
    PostTest(*service, "s-1", "office-suite");
    PostTest(*service, "s-1", "photo-editor");
    receiver.WaitFor([](const auto& all) { return all.size() == 2; });

    // The thread counts the outbox once it has settled both and finds nothing due.
    httplib::Client client("127.0.0.1", service->port());
    // The newlines on both sides match the whole line, so a value such as 20 does not pass for 2.
    const std::string line = "\nkvo_webhook_outbox_pending 2\n";
    std::string scraped;
    // Asks again until the line shows up or kGuard has passed, because the count is updated some
    // time after the answers were received.
    for (const auto until = std::chrono::steady_clock::now() + kGuard;
         scraped.find(line) == std::string::npos && std::chrono::steady_clock::now() < until;) {
        const auto answer = client.Get("/metrics", {{"Authorization", "Bearer " + token}});
        ASSERT_TRUE(answer);
        scraped = answer->body;
    }
    EXPECT_NE(scraped.find(line), std::string::npos) << scraped;
}

// The lambda puts the backend's name at the end of each test's name, where a plain number would
// stand otherwise.
INSTANTIATE_TEST_SUITE_P(Backends, WebhookDeliveryTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& backend) { return backend.param; });

TEST(WebhookRetryTest, TheWaitDoublesFromTheFirstUpToAnHour) {
    const std::chrono::milliseconds first(250);
    const struct {
        std::int64_t attempts;
        std::int64_t wait;
    } cases[] = {
        {1, 250},       // the first retry waits the first wait
        {2, 500},       // then doubles
        {5, 4000},      //
        {40, 3600000},  // never past an hour
    };
    for (const auto& c : cases) {
        // The first argument is the present time and the result is a point in time, so taking 1000
        // off leaves the wait. After 5 attempts that is 250 doubled four times, or 4000; after 40
        // the doubling would be far above the limit of 3600000.
        EXPECT_EQ(WebhookDelivery::RetryAt(1000, c.attempts, first) - 1000, c.wait) << c.attempts;
    }
}

TEST(WebhookTargetTest, TakesPlainHttpUrlsOnly) {
    // In the accepted rows the query stays part of the path, a missing port becomes 80, and an
    // IPv6 host loses its brackets.
    const struct {
        const char* url;
        const char* host;  // null: refused
        const char* port;
        const char* path;
    } cases[] = {
        {"http://127.0.0.1:8080/hook?x=1", "127.0.0.1", "8080", "/hook?x=1"},
        {"http://example.test", "example.test", "80", "/"},  // no path: the root
        {"http://[::1]:9000/h", "::1", "9000", "/h"},        // an IPv6 address
        {"https://example.test/h", nullptr, "", ""},         // no TLS client here
        {"http://user:pw@example.test/", nullptr, "", ""},   // no credentials in the URL
        {"http://example.test:0/", nullptr, "", ""},         // no such port
        {"http:///h", nullptr, "", ""},                      // no host
        {"http://example.test/a b", nullptr, "", ""},        // no space in a request line
    };
    for (const auto& c : cases) {
        // The unused port and path of a refused row are empty strings, because comparing with a
        // null pointer would not be valid.
        if (c.host == nullptr) {
            EXPECT_THROW(WebhookTarget::Of(c.url), std::invalid_argument) << c.url;
            continue;
        }
        const WebhookTarget target = WebhookTarget::Of(c.url);
        EXPECT_EQ(target.host, c.host) << c.url;
        EXPECT_EQ(target.port, c.port) << c.url;
        EXPECT_EQ(target.path, c.path) << c.url;
    }
}

}  // namespace
}  // namespace kvo::service
