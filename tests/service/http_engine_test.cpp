// The HTTP engine under kvo-service, against the real service on 127.0.0.1 through bare
// sockets: its limits, keep-alive and pipelining, chunked bodies, deadlines and caps.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "process_runner.h"
#include "raw_connection.h"
#include "service_fixture.h"
#include "soap_client.h"
#include "support/temp_dir.h"

namespace kvo::service {
namespace {

using namespace std::chrono_literals;
using testing::ControlEnvelope;
using testing::RawConnection;
using testing::ServiceFixture;

constexpr const char* kService = "/kelvora.ws/KVOWebService.asmx";

std::string ReqXmlEnvelope(const std::string& id) {
    return ControlEnvelope("<ReqXml xmlns=\"http://Kelvora/\"><data>" + id + "</data></ReqXml>");
}

// The length is counted in bytes from the body, so it stays right for binary content. Each line in
// extra_headers must bring its own CR LF, because Content-Length follows directly.
std::string Post(const std::string& body, const std::string& extra_headers = "") {
    return std::string("POST ") + kService +
           " HTTP/1.1\r\nHost: x\r\nContent-Type: application/soap+xml; charset=utf-8\r\n" +
           extra_headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A SOAP 1.1 request, as suds sends it.
std::string Post11(const std::string& body) {
    // The text/xml type and the SOAPAction header mark the request as SOAP 1.1, so a refusal is
    // expected in the 1.1 fault form.
    return std::string("POST ") + kService +
           " HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml; charset=utf-8\r\n"
           "SOAPAction: \"http://Kelvora/ReqXml\"\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The last CR LF is the blank line that ends the header; extra_headers must therefore end its own
// lines.
std::string Get(const std::string& target, const std::string& extra_headers = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + extra_headers + "\r\n";
}

// Writes each piece as its size in hexadecimal, CR LF, the data and CR LF, then the zero-sized
// chunk that ends the body. Ten bytes in pieces of 7 give chunks of 7 and 3; a piece of 1000 is
// announced as 3e8. An empty body yields just the final chunk. The piece must be above zero or the
// loop would not advance.
std::string Chunked(const std::string& body, size_t piece) {
    std::string out;
    for (size_t at = 0; at < body.size(); at += piece) {
        const std::string part = body.substr(at, piece);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        out += size + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// Sends no Content-Length, so the service can learn the body's size only by reading the chunks.
std::string ChunkedPost(const std::string& body, size_t piece) {
    return std::string("POST ") + kService +
           " HTTP/1.1\r\nHost: x\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
           "Transfer-Encoding: chunked\r\n\r\n" +
           Chunked(body, piece);
}

// Limits low enough to reach quickly: bodies of 5000 bytes exceed the 4096 allowed, and each
// timeout shows within about a second.
HttpSettings SmallLimits() {
    HttpSettings settings;
    settings.max_body_bytes = 4096;
    settings.header_timeout = 1s;
    settings.body_timeout = 1s;
    settings.idle_timeout = 1s;
    return settings;
}

struct LimitCase {
    const char* what;
    std::string request;
    // Whether the client shuts down its sending side after the request while it still reads.
    bool half_close;
    int status;
    const char* header;                // a header the answer must carry, "Name: value"
    const char* body_holds = nullptr;  // a text the answer's body must hold
};

TEST(HttpEngineTest, EachLimitGetsItsStatus) {
    const std::string big(5000, 'x');
    std::string many_lines;
    for (int i = 0; i < 101; ++i) {
        many_lines += "X-Line-" + std::to_string(i) + ": y\r\n";
    }
    std::string wide_header;
    for (int i = 0; i < 10; ++i) {
        wide_header += "X-Wide-" + std::to_string(i) + ": " + std::string(7000, 'w') + "\r\n";
    }
    const std::vector<LimitCase> cases = {
        {"a header line over 8 KiB", Get("/", "X-Long: " + std::string(9000, 'l') + "\r\n"), false,
         431, nullptr},
        {"more than 100 header lines", Get("/", many_lines), false, 431, nullptr},
        {"a header over 64 KiB in lines under 8 KiB", Get("/", wide_header), false, 431, nullptr},
        {"a request line over 8 KiB", Get("/" + std::string(9000, 'p')), false, 414, nullptr},
        {"a body over the limit", Post(ReqXmlEnvelope(big)), false, 413, nullptr,
         "<soap12:Value>soap12:Sender</soap12:Value>"},
        {"a chunked body over the limit", ChunkedPost(ReqXmlEnvelope(big), 1000), false, 413,
         nullptr, "<soap12:Value>soap12:Sender</soap12:Value>"},
        {"a SOAP 1.1 body over the limit", Post11(big), false, 413, nullptr,
         "<faultcode>soap:Client</faultcode>"},
        {"a header that never ends", "GET / HTTP/1.1\r\nHost: x\r\n", false, 408, nullptr},
        {"a body that never ends", Post(ReqXmlEnvelope("x")).substr(0, 250), false, 408, nullptr},
        {"a malformed request line", "GET\r\n\r\n", false, 400, nullptr},
        {"OPTIONS", "OPTIONS / HTTP/1.1\r\nHost: x\r\n\r\n", false, 405, "Allow: GET, HEAD"},
        {"PUT on the SOAP path",
         std::string("PUT ") + kService + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
         false, 405, "Allow: GET, HEAD, POST"},
        {"DELETE on the configuration",
         "DELETE /audio/config/config_ind.xml HTTP/1.1\r\nHost: x\r\n\r\n", false, 405,
         "Allow: GET, HEAD"},
        {"a path we don't serve", Get("/nothing"), false, 404, nullptr},
        {"a client that half-closes after its request", Post(ReqXmlEnvelope("3d-game")), true, 200,
         nullptr},
    };
    ServiceFixture service(SmallLimits());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawConnection connection(service.port());
        ASSERT_TRUE(connection.Send(c.request));
        if (c.half_close) {
            connection.ShutdownWrite();
        }
        const auto started = std::chrono::steady_clock::now();
        const std::string answer = connection.ReadResponse(5s);
        EXPECT_EQ(testing::StatusOf(answer), c.status) << answer.substr(0, 300);
        if (c.header) {
            const std::string header = c.header;
            const size_t colon = header.find(": ");
            EXPECT_EQ(testing::HeaderOf(answer, header.substr(0, colon)), header.substr(colon + 2));
        }
        if (c.status == 408) {
            EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "past the deadline";
        }
        if (c.body_holds) {
            EXPECT_NE(testing::BodyOf(answer).find(c.body_holds), std::string::npos) << answer;
        }
        if (c.status >= 400 && c.status != 404 && c.status != 405) {
            EXPECT_TRUE(connection.ClosedWithin(3s)) << "kept open after a refusal";
        }
    }
}

TEST(HttpEngineTest, KeepAlivePipeliningAndConnectionClose) {
    ServiceFixture service;
    RawConnection connection(service.port());
    // Three requests in one write: all three answered, in order.
    const std::string reports[] = {"p-1", "p-2", "p-3"};
    std::string pipelined;
    for (const auto& id : reports) {
        pipelined += Post(ControlEnvelope(
            "<LoadXmlDoc xmlns=\"http://Kelvora/\"><type>s</type><data><![CDATA[<session>"
            "<session_id>" +
            id + "</session_id></session>]]></data></LoadXmlDoc>"));
    }
    ASSERT_TRUE(connection.Send(pipelined));
    for (const auto& id : reports) {
        SCOPED_TRACE(id);
        const std::string answer = connection.ReadResponse();
        EXPECT_EQ(testing::StatusOf(answer), 200);
        EXPECT_NE(answer.find("<LoadXmlDocResult>OK</LoadXmlDocResult>"), std::string::npos);
    }
    std::vector<std::string> stored;
    for (const auto& report : service.storage().Reports()) {
        stored.push_back(report.report.session_id);
    }
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::string>{"p-1", "p-2", "p-3"}));

    // The same connection is still open; "Close" in any case ends it after the answer.
    ASSERT_TRUE(connection.Send(Get(ServiceServer::kConfigPath, "Connection: Close\r\n")));
    const std::string last = connection.ReadResponse();
    EXPECT_EQ(testing::StatusOf(last), 200);
    EXPECT_EQ(testing::HeaderOf(last, "Connection"), "close");
    EXPECT_TRUE(connection.ClosedWithin(3s));
}

TEST(HttpEngineTest, ChunkedBodiesAndExpectContinue) {
    ServiceFixture service;
    const std::string envelope = ReqXmlEnvelope("3d-game");
    RawConnection chunked(service.port());
    // Pieces of seven bytes cut through the middle of tags, so the chunks must be joined correctly
    // for the XML to parse.
    ASSERT_TRUE(chunked.Send(ChunkedPost(envelope, 7)));
    const std::string answer = chunked.ReadResponse();
    EXPECT_EQ(testing::StatusOf(answer), 200);
    EXPECT_NE(answer.find("3d-game"), std::string::npos);

    RawConnection expecting(service.port());
    const std::string request = Post(envelope, "Expect: 100-continue\r\n");
    // The four characters are the two CR LF pairs that end the header, so body_at is the position
    // of the first body byte.
    const size_t body_at = request.find("\r\n\r\n") + 4;
    ASSERT_TRUE(expecting.Send(request.substr(0, body_at)));
    // The interim answer has to arrive while the body is still held back; a service that waited
    // for the body first would leave this read without an answer.
    EXPECT_EQ(testing::StatusOf(expecting.ReadResponse()), 100);
    ASSERT_TRUE(expecting.Send(request.substr(body_at)));
    // The same envelope must give the same answer whether it came in chunks or after the interim
    // status.
    EXPECT_EQ(testing::BodyOf(expecting.ReadResponse()), testing::BodyOf(answer));
}

TEST(HttpEngineTest, AHeaderSentOneByteASecondGets408AtItsDeadline) {
    HttpSettings settings;
    settings.header_timeout = 2s;
    ServiceFixture service(settings);
    RawConnection connection(service.port());
    const std::string request = Get(ServiceServer::kConfigPath);
    const auto started = std::chrono::steady_clock::now();
    std::string answer;
    for (size_t i = 0; i < 6 && answer.empty(); ++i) {
        if (!connection.Send(request.substr(i, 1))) {
            break;
        }
        answer = connection.ReadResponse(1s);
    }
    if (answer.empty()) {
        answer = connection.ReadResponse(1s);
    }
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(testing::StatusOf(answer), 408);
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 3500ms);
}

TEST(HttpEngineTest, AnIdleKeptAliveConnectionIsClosedAfterItsIdleTime) {
    ServiceFixture service(SmallLimits());
    RawConnection connection(service.port());
    ASSERT_TRUE(connection.Send(Get(ServiceServer::kConfigPath)));
    EXPECT_EQ(testing::StatusOf(connection.ReadResponse()), 200);
    // This clock starts once the answer has been read, slightly after the service's own idle time
    // can begin, so the lower bound is 900 ms and not the full second. That bound also shows that
    // the connection was not closed right after the answer.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(connection.ClosedWithin(3s));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);
}

// The database held by another writer past the answer time: the engine answers 503 itself, and
// the connection serves the next request once its late answer is dropped.
TEST(HttpEngineTest, AnAnswerLaterThanItsTimeIs503AndTheConnectionGoesOn) {
    HttpSettings settings;
    settings.answer_timeout = 1s;
    ServiceFixture service(settings);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open((service.dir() / "service.db").c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    RawConnection connection(service.port());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(connection.Send(testing::SessionReportRequest("late")));
    const std::string answer = connection.ReadResponse(5s);
    EXPECT_EQ(testing::StatusOf(answer), 503) << answer;
    EXPECT_NE(answer.find("no answer within 1 s"), std::string::npos) << answer;
    EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    ASSERT_TRUE(connection.Send(Get(ServiceServer::kConfigPath)));
    EXPECT_EQ(testing::StatusOf(connection.ReadResponse()), 200);
}

struct CapCase {
    const char* what;
    size_t total;
    size_t per_address;
};

TEST(HttpEngineTest, ConnectionsOverACapGet503WithRetryAfterAtOnce) {
    const std::vector<CapCase> cases = {
        {"connections in all", 3, 100},
        {"connections from one address", 100, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HttpSettings settings;
        settings.max_connections = c.total;
        settings.max_connections_per_address = c.per_address;
        ServiceFixture service(settings);
        std::vector<std::unique_ptr<RawConnection>> held;
        for (int i = 0; i < 3; ++i) {
            held.push_back(std::make_unique<RawConnection>(service.port()));
            ASSERT_TRUE(held.back()->Send(Get(ServiceServer::kConfigPath)));
            ASSERT_EQ(testing::StatusOf(held.back()->ReadResponse()), 200);
        }
        RawConnection extra(service.port());
        extra.Send(Get(ServiceServer::kConfigPath));
        const std::string refused = extra.ReadResponse(2s);
        EXPECT_EQ(testing::StatusOf(refused), 503);
        EXPECT_EQ(testing::HeaderOf(refused, "Retry-After"), "1");
        // A place freed is a place taken: once the server has closed a connection whose client
        // went, its place is free.
        held.back()->ShutdownWrite();
        ASSERT_TRUE(held.back()->ClosedWithin(5s));
        held.pop_back();
        RawConnection next(service.port());
        ASSERT_TRUE(next.Send(Get(ServiceServer::kConfigPath)));
        EXPECT_EQ(testing::StatusOf(next.ReadResponse()), 200);
    }
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

TEST(HttpEngineTest, AHeaderFloodLeavesMemoryFlat) {
    ServiceFixture service;
    const long before = ResidentKiB();
    constexpr int kClients = 8;
    constexpr size_t kFloodBytes = size_t{16} * 1024 * 1024;  // per client
    std::vector<std::thread> clients;
    std::vector<int> statuses(kClients);
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            RawConnection connection(service.port());
            connection.Send("GET / HTTP/1.1\r\nHost: x\r\n");
            const std::string line = "X-Flood: " + std::string(1000, 'f') + "\r\n";
            std::string block;
            while (block.size() < 64 * 1024) {
                block += line;
            }
            for (size_t sent = 0; sent < kFloodBytes && connection.Send(block);) {
                sent += block.size();
            }
            statuses[c] = testing::StatusOf(connection.ReadResponse(2s));
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    const long after = ResidentKiB();
    EXPECT_LT(after - before, 32 * 1024) << "KiB grown: " << after - before;
    for (int c = 0; c < kClients; ++c) {
        // The answer may be lost to a reset while the client still writes; never a hang.
        EXPECT_TRUE(statuses[c] == 431 || statuses[c] == 0) << statuses[c];
    }
    EXPECT_EQ(testing::StatusOf([&] {
                  RawConnection probe(service.port());
                  probe.Send(Get(ServiceServer::kConfigPath));
                  return probe.ReadResponse();
              }()),
              200);
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

TEST(HttpEngineTest, AnAttributeBombCostsMillisecondsAndAReportHoldingOneIsStoredWhole) {
    std::string bomb = "<e";
    for (int i = 0; i < 200000; ++i) {
        bomb += " a" + std::to_string(i) + "=\"\"";
    }
    bomb += "/>";
    ASSERT_GT(bomb.size(), size_t{2} * 1000 * 1000);
    ServiceFixture service;
    const double before = CpuSeconds();
    const auto envelope = service.Post(
        ControlEnvelope("<ReqXml xmlns=\"http://Kelvora/\"><data>x</data></ReqXml>" + bomb));
    const auto report = service.Post(
        ControlEnvelope("<LoadXmlDoc xmlns=\"http://Kelvora/\"><type>i</type><data><![CDATA[" +
                        bomb + "]]></data></LoadXmlDoc>"));
    const double spent = CpuSeconds() - before;
    ASSERT_TRUE(envelope && report);
    EXPECT_EQ(envelope->status, 400);
    EXPECT_NE(envelope->body.find("attributes"), std::string::npos) << envelope->body;
    EXPECT_EQ(report->status, 200) << report->body;
    // Both requests, sent, parsed and stored in this process: 4 MB in well under two seconds even
    // in a sanitizer build (the unbounded parse took minutes).
    EXPECT_LT(spent, 2.0);
    const auto stored = service.storage().Reports();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].report.document, bomb);
}

TEST(HttpEngineTest, AReportWithInvalidUtf8ANulOrCrLfIsStoredByteForByte) {
    ServiceFixture service;
    const std::string documents[] = {
        std::string("<session><session_id>bad\xff\xfe utf-8</session_id></session>"),
        std::string("<session><session_id>nul", 24) + std::string(1, '\0') + "</session_id>",
        std::string("not xml at all \x01\x02 \xf4\x8f\xbc\x80 <<"),
        std::string("<session>\r\n<session_id>crlf\r\n</session_id>\r\n</session>\r\n"),
    };
    for (const auto& document : documents) {
        // The envelope's own line ends are CR LF, as some clients write them.
        const auto reply = service.Post(ControlEnvelope(
            "<LoadXmlDoc\r\n xmlns=\"http://Kelvora/\">\r\n<type>s</type>\r\n<data><![CDATA[" +
            document + "]]></data>\r\n</LoadXmlDoc>\r\n"));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200) << reply->body;
    }
    std::vector<std::string> stored;
    for (const auto& report : service.storage().Reports()) {
        stored.push_back(report.report.document);
    }
    std::sort(stored.begin(), stored.end());
    std::vector<std::string> expected(std::begin(documents), std::end(documents));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(stored, expected);
    const auto first = service.storage().Reports();
    const auto bad = std::find_if(first.begin(), first.end(), [](const StoredReport& r) {
        return r.report.document.find("utf-8") != std::string::npos;
    });
    ASSERT_NE(bad, first.end());
    EXPECT_EQ(bad->report.session_id, "bad\xff\xfe utf-8");
    const auto crlf = std::find_if(first.begin(), first.end(), [](const StoredReport& r) {
        return r.report.document.find("crlf") != std::string::npos;
    });
    ASSERT_NE(crlf, first.end());
    EXPECT_EQ(crlf->report.session_id, "crlf\r\n");
}

TEST(HttpEngineTest, TheRootAndTheEndpointShowAPageAndHeadAnswersWithoutBody) {
    ServiceFixture service;
    for (const std::string path : {"/", kService}) {
        SCOPED_TRACE(path);
        RawConnection connection(service.port());
        ASSERT_TRUE(connection.Send(Get(path)));
        const std::string page = connection.ReadResponse();
        EXPECT_EQ(testing::StatusOf(page), 200);
        EXPECT_EQ(testing::HeaderOf(page, "Content-Type"), "text/html; charset=utf-8");
        EXPECT_NE(page.find("kvo-service 4."), std::string::npos);
        EXPECT_NE(page.find("http://x" + std::string(kService) + "?WSDL"), std::string::npos);
        EXPECT_NE(page.find("http://x/demo/"), std::string::npos);
        EXPECT_NE(page.find("<a href=\"http://x/fleet/\">"), std::string::npos);
        ASSERT_TRUE(connection.Send("HEAD " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        const std::string head = connection.ReadResponse(2s, /*to_head=*/true);
        EXPECT_EQ(testing::StatusOf(head), 200);
        EXPECT_EQ(testing::HeaderOf(head, "Content-Length"),
                  testing::HeaderOf(page, "Content-Length"));
        // Nothing follows the header: the next answer starts right after it.
        ASSERT_TRUE(connection.Send(Get("/nothing")));
        EXPECT_EQ(testing::StatusOf(connection.ReadResponse()), 404);
    }
}

TEST(HttpEngineTest, ASecondServiceOnABusyPortFailsNamingAddressPortAndReason) {
    ServiceFixture service;
    // Runs the program as a separate process on the address already in use. It gets a data folder
    // of its own, so the port is what the two compete for.
    const auto second = testing::RunProcess({KVO_SERVICE_PROGRAM, "--listen", service.host(),
                                             "--data", (service.dir() / "second").string(),
                                             "--plugins", testing::FixturePluginDir().string()});
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_NE(second.output.find("Can't listen on " + service.host()), std::string::npos)
        << second.output;
    EXPECT_NE(second.output.find("Address already in use"), std::string::npos) << second.output;
}

TEST(HttpEngineTest, TheRequestLogHasOneLinePerRequestWithItsDurationAndForAFailureItsReason) {
    kvo::testing::TempDir dir;
    const auto log = dir.path() / "requests.log";
    {
        HttpSettings settings;
        settings.request_log = log;
        ServiceFixture service(settings);
        RawConnection connection(service.port());
        ASSERT_TRUE(connection.Send(Get("/nothing?x=1&y=%22")));
        ASSERT_EQ(testing::StatusOf(connection.ReadResponse()), 404);
        ASSERT_TRUE(connection.Send(Post(ReqXmlEnvelope("3d-game"))));
        ASSERT_EQ(testing::StatusOf(connection.ReadResponse()), 200);
    }  // stopping the service writes every line
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 2u);
    const std::string stamp = R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ 127\.0\.0\.1 )";
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(stamp + R"("GET /nothing\?x=1&y=%22" 404 0 \d+ \d+us "Not found"$)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines[1],
        std::regex(stamp + R"("POST /kelvora\.ws/KVOWebService\.asmx" 200 \d+ \d+ \d+us$)")))
        << lines[1];
}

}  // namespace
}  // namespace kvo::service
