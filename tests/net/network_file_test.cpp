#include "net/network_file.h"

#include <gtest/gtest.h>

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

std::string Text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The message `Read` raises, or "" when it returns.
std::string ReadFailure(NetworkFile& file, std::vector<std::uint8_t>& bytes) {
    try {
        file.Read(bytes, 0);
        return "";
    } catch (const Error& e) {
        return e.what();
    }
}

class NetworkFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::unsetenv("http_proxy");
        platform::inet::ResetForTesting();
    }
    void TearDown() override { platform::inet::ResetForTesting(); }
};

TEST_F(NetworkFileTest, ReadsTheBodyUpToTheLimit) {
    const std::string file = "0123456789abcdefghijklmno";  // 25 bytes
    HttpTestServer server(
        [&](const HttpRequest&) { return HttpTestServer::Answer(200, "OK", file); });
    struct Case {
        std::uint32_t limit;
        std::string expected;
    };
    const Case cases[] = {
        {0, file},                 // no limit
        {10, file.substr(0, 10)},  // exactly the limit, not a chunk more
        {25, file},                // limit equal to the size
        {1000, file},              // limit beyond the size
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes = {'o', 'l', 'd'};  // a second Read starts empty
        NetworkFile(server.Host() + "/f").Read(bytes, c.limit);
        EXPECT_EQ(Text(bytes), c.expected) << "limit " << c.limit;
    }
}

TEST_F(NetworkFileTest, SendsAPlainGetWithItsAgent) {
    HttpTestServer server;
    std::vector<std::uint8_t> bytes;
    NetworkFile(server.Host() + "/audio/config/config_ind.xml").Read(bytes, 0);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].raw, "GET /audio/config/config_ind.xml HTTP/1.1\r\nHost: " +
                                            server.Host() + "\r\nUser-Agent: KVO\r\n\r\n");
}

TEST_F(NetworkFileTest, ReturnsBodiesWhateverTheirStatus) {
    struct Case {
        std::string response;
        std::string expected;
    };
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
        std::vector<std::uint8_t> bytes;
        NetworkFile file(server.Host() + "/f");
        EXPECT_EQ(ReadFailure(file, bytes), "");
        EXPECT_EQ(Text(bytes), c.expected);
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
    testing::CapturedLog log;
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes = {'o', 'l', 'd'};
        NetworkFile file(c.location);
        EXPECT_EQ(ReadFailure(file, bytes), c.message) << c.location;
        EXPECT_TRUE(bytes.empty()) << c.location;
    }
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(NetworkFileTest, BoundedResponsesEndQuietlyWithWhatArrived) {
    platform::inet::SetMaxResponseBytes(256 << 10);
    platform::inet::SetMaxTransferTime(std::chrono::milliseconds(600));
    struct Case {
        HttpTestServer::Mode mode;
        const char* what;
        std::size_t size;  // 0: any size below the bound
    };
    const Case cases[] = {
        {HttpTestServer::Mode::kHuge, "endless body: cut at the size bound", 256 << 10},
        {HttpTestServer::Mode::kTrickle, "one byte at a time: cut at the time bound", 0},
    };
    for (const Case& c : cases) {
        HttpTestServer server(c.mode);
        std::vector<std::uint8_t> bytes;
        NetworkFile(server.Host() + "/f").Read(bytes, 0);
        EXPECT_FALSE(bytes.empty()) << c.what;
        EXPECT_LE(bytes.size(), 256u << 10) << c.what;
        if (c.size != 0) {
            EXPECT_EQ(bytes.size(), c.size) << c.what;
        }
        EXPECT_EQ(Text(bytes).find_first_not_of('x'), std::string::npos) << c.what;
    }
}

TEST_F(NetworkFileTest, EmptyLocationIsTheBareScheme) {
    std::vector<std::uint8_t> bytes;
    NetworkFile file;
    EXPECT_EQ(ReadFailure(file, bytes), "Can't open URL.");
}

}  // namespace
}  // namespace kvo
