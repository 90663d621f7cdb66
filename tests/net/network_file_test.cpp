/*
 * Reads files through NetworkFile from a test HTTP server and checks the bytes returned, the
 * request sent and the message raised for each kind of failure. Most tests walk a table of cases
 * and go through one helper that turns a raised Error into its text, so success and failure are
 * compared in the same way. Size and time bounds are passed to each read, and the inet layer is
 * reset around each test because its timeouts are shared by the whole process.
 */
#include "net/network_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "inet/wininet.h"
#include "net/captured_log.h"
#include "support/http_test_server.h"
#include "support/refusing_port.h"

namespace kvo {
namespace {

using testing::HttpRequest;
using testing::HttpTestServer;

// The message `Read` raises, or "" when it returns.
std::string ReadFailure(NetworkFile& file, std::string& bytes,
                        const TransferBounds& bounds = kDocumentBounds) {
    try {
        file.Read(bytes, bounds);
        return "";
    } catch (const Error& e) {
        // Only Error is caught; an exception of another type goes through and fails the test in
        // gtest.
        return e.what();
    }
}

class NetworkFileTest : public ::testing::Test {
  protected:
    // A proxy named in the environment would draw the requests away from the test server. The
    // reset on both sides of a test keeps a timeout set by one of them from reaching the next.
    void SetUp() override {
        ::unsetenv("http_proxy");
        platform::inet::ResetForTesting();
    }
    void TearDown() override { platform::inet::ResetForTesting(); }
};

// The bound is inclusive: a body of 25 bytes passes with a bound of 25 and fails with 24. Too
// large a body raises an error instead of returning its first 24 bytes.
TEST_F(NetworkFileTest, ReadsTheBodyWithinItsSizeBound) {
    const std::string file = "0123456789abcdefghijklmno";  // 25 bytes
    HttpTestServer server(
        [&](const HttpRequest&) { return HttpTestServer::Answer(200, "OK", file); });
    struct Case {
        std::uint32_t bound;
        const char* failure;
    };
    const Case cases[] = {
        {25, ""},                                    // exactly the bound
        {1000, ""},                                  // well within it
        {24, "The answer is larger than allowed."},  // one byte over: no cut file
        {1, "The answer is larger than allowed."},
    };
    for (const Case& c : cases) {
        std::string bytes = "old";  // a second Read starts empty
        NetworkFile reader(server.Host() + "/f");
        EXPECT_EQ(ReadFailure(reader, bytes, {c.bound, std::chrono::seconds(5)}), c.failure)
            << "bound " << c.bound;
        // After a failure the buffer's contents are left unchecked here; the test states only what
        // a successful read holds.
        if (*c.failure == '\0') {
            EXPECT_EQ(bytes, file) << "bound " << c.bound;
        }
    }
}

TEST_F(NetworkFileTest, SendsAPlainGetWithItsAgent) {
    HttpTestServer server;
    std::string bytes;
    NetworkFile(server.Host() + "/audio/config/config_ind.xml").Read(bytes, kDocumentBounds);
    ASSERT_EQ(server.Requests().size(), 1u);
    // The raw request is compared whole, so an added, missing or reordered header fails the test.
    EXPECT_EQ(server.Requests()[0].raw, "GET /audio/config/config_ind.xml HTTP/1.1\r\nHost: " +
                                            server.Host() + "\r\nUser-Agent: KVO\r\n\r\n");
}

TEST_F(NetworkFileTest, ReturnsBodiesWhateverTheirStatus) {
    struct Case {
        std::string response;
        std::string expected;
    };
    // The binary case gives its length, 6, because a string built from a bare literal would stop
    // at the zero byte. Its literal is split after \x7f because E and F are hex digits and would
    // otherwise be taken into the escape.
    const Case cases[] = {
        // an existing empty file is empty, not missing
        {HttpTestServer::Answer(200, "OK", ""), ""},
        // an error page is the file: callers check what they read
        {HttpTestServer::Answer(404, "Not Found", "<html>gone</html>"), "<html>gone</html>"},
        // binary bytes come back as they were sent
        {HttpTestServer::Answer(200, "OK",
                                std::string("\x7f"
                                            "ELF\0\xff",
                                            6)),
         std::string("\x7f"
                     "ELF\0\xff",
                     6)},
    };
    for (const Case& c : cases) {
        HttpTestServer server([&](const HttpRequest&) { return c.response; });
        std::string bytes;
        NetworkFile file(server.Host() + "/f");
        EXPECT_EQ(ReadFailure(file, bytes), "");
        EXPECT_EQ(bytes, c.expected);
    }
}

TEST_F(NetworkFileTest, FailuresRaiseTheirMessagesAndLogNothing) {
    HttpTestServer closing(HttpTestServer::Mode::kCloseAtOnce);
    HttpTestServer silent(HttpTestServer::Mode::kSilent);
    // A header that promises a body the server never sends.
    HttpTestServer headless([](const HttpRequest&) {
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
    });
    testing::RefusingPort refusing;
    // The null handle sets the default for the whole library. With 300 ms the silent server ends
    // in "Can't open URL." before the read's own deadline, which would raise a different message.
    DWORD receive_ms = 300;
    ASSERT_TRUE(InternetSetOptionA(nullptr, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive_ms,
                                   sizeof receive_ms));

    struct Case {
        std::string location;
        const char* message;
    };
    const Case cases[] = {
        {refusing.Host() + "/f", "Can't open URL."},         // connection refused
        {"no-such-host.invalid/f", "Can't open URL."},       // name not resolved
        {closing.Host() + "/f", "Can't open URL."},          // closed before answering
        {silent.Host() + "/f", "Can't open URL."},           // never answers
        {headless.Host() + "/f", "Empty or missing file."},  // no byte of the body came
    };
    // Created after the servers and the timeout are set up, so it collects what the reads write.
    // It lets every level through, so an empty list means that nothing was logged at any level.
    testing::CapturedLog log;
    for (const Case& c : cases) {
        std::string bytes = "old";
        NetworkFile file(c.location);
        EXPECT_EQ(ReadFailure(file, bytes), c.message) << c.location;
        // The buffer started as "old", so this shows that a failed read clears it and a caller
        // cannot take earlier bytes for an answer.
        EXPECT_TRUE(bytes.empty()) << c.location;
    }
    EXPECT_TRUE(log.Lines().empty());
}

// The two cases reach different bounds. The endless body passes 256 KiB (262144 bytes), while the
// trickle brings about 12 bytes in 600 ms, far below that size, so the clock must end it. Since a
// byte keeps arriving every 50 ms, a timeout that restarted with each byte would not fire.
TEST_F(NetworkFileTest, AnAnswerPastItsBoundsFailsWithinThem) {
    struct Case {
        HttpTestServer::Mode mode;
        const char* what;
        const char* failure;
    };
    const Case cases[] = {
        {HttpTestServer::Mode::kHuge, "endless body", "The answer is larger than allowed."},
        {HttpTestServer::Mode::kTrickle, "one byte every 50 ms",
         "The request took longer than allowed."},
    };
    for (const Case& c : cases) {
        HttpTestServer server(c.mode);
        std::string bytes;
        NetworkFile file(server.Host() + "/f");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ReadFailure(file, bytes, {256u << 10, std::chrono::milliseconds(600)}), c.failure)
            << c.what;
        const auto took = std::chrono::steady_clock::now() - start;
        // The limit is loose, 5 s against a bound of 600 ms, so a slow machine does not fail the
        // test while a hanging read does.
        EXPECT_LT(took, std::chrono::seconds(5)) << c.what;
        // One byte over the bound is accepted, which leaves room for a reader that takes one more
        // byte to notice that the body is too long.
        EXPECT_LE(bytes.size(), (256u << 10) + 1) << c.what;
    }
}

// No receive timeout is set here, unlike in the test of failure messages, so the silent server
// runs into the 500 ms deadline and the message is the one about time.
TEST_F(NetworkFileTest, AHostThatNeverAnswersFailsAtTheDeadline) {
    HttpTestServer silent(HttpTestServer::Mode::kSilent);
    std::string bytes;
    NetworkFile file(silent.Host() + "/f");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadFailure(file, bytes, {1024, std::chrono::milliseconds(500)}),
              "The request took longer than allowed.");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(NetworkFileTest, EmptyLocationIsTheBareScheme) {
    std::string bytes;
    // Built without a location, the object still has to fail with the ordinary message for a URL
    // that cannot be opened.
    NetworkFile file;
    EXPECT_EQ(ReadFailure(file, bytes), "Can't open URL.");
}

}  // namespace
}  // namespace kvo
