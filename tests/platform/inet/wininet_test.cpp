#include "inet/wininet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/http_test_server.h"
#include "support/refusing_port.h"

namespace {

using kvo::testing::HttpRequest;
using kvo::testing::HttpTestServer;
using kvo::testing::RefusingPort;

// OpenPost passes these flags for every request, so the tests of connection reuse run with
// INTERNET_FLAG_KEEP_CONNECTION set.
constexpr DWORD kPostFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_EXISTING_CONNECT |
                             INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION;

// Every test starts from the default limits and without proxy variables from the environment.
class WinInetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The sessions here are mostly opened as PRECONFIG, which honours these variables. A proxy
        // configured on the machine would otherwise receive the requests meant for the local
        // servers.
        for (const char* name :
             {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            ::unsetenv(name);
        }
        platform::inet::ResetForTesting();
    }
    void TearDown() override {
        // Keep puts new handles at the front, so this closes requests before their connections and
        // connections before their sessions.
        for (HINTERNET handle : open_) {
            InternetCloseHandle(handle);
        }
        platform::inet::ResetForTesting();
    }

    // Records a handle for TearDown and passes it on. A null handle goes straight through, and no
    // other call is made that could disturb the error code a test reads next.
    HINTERNET Keep(HINTERNET handle) {
        if (handle != nullptr) {
            open_.insert(open_.begin(), handle);
        }
        return handle;
    }

    // A POST request of agent "KV" to `server` for `path`, not yet sent.
    HINTERNET OpenPost(const std::string& server, const char* path = "/p") {
        // Each call opens a session of its own, so a connection reused between two posts has been
        // shared across sessions.
        HINTERNET session =
            Keep(InternetOpenA("KV", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
        // The default port counts only if `server` names none; the local servers' host text brings
        // its own.
        HINTERNET connection =
            Keep(InternetConnectA(session, server.c_str(), INTERNET_DEFAULT_HTTP_PORT, "", "",
                                  INTERNET_SERVICE_HTTP, INTERNET_FLAG_NO_AUTH, 0));
        LPCSTR accept[] = {"text/*", nullptr};
        return Keep(
            HttpOpenRequestA(connection, "POST", path, "HTTP/1.1", nullptr, accept, kPostFlags, 0));
    }

    // `body` is taken by value because the send function wants a writable pointer; the copy lives
    // until the call returns. Both lengths are passed explicitly, so NUL bytes in the body are
    // sent too.
    BOOL Post(HINTERNET request, const std::string& headers, std::string body) {
        return HttpSendRequestA(request, headers.c_str(), static_cast<DWORD>(headers.size()),
                                body.data(), static_cast<DWORD>(body.size()));
    }

    // GET of `url` with agent "KVO"; null on failure.
    HINTERNET OpenUrl(const std::string& url) {
        HINTERNET session =
            Keep(InternetOpenA("KVO", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
        // Unlike OpenPost, this already performs the exchange, so connection errors and refused
        // URLs show up here as a null handle.
        return Keep(InternetOpenUrlA(session, url.c_str(), nullptr, 0, INTERNET_FLAG_RELOAD, 0));
    }

    // Reads until a read fails or delivers nothing; `error` gets the failing read's code or 0.
    static std::string ReadAll(HINTERNET file, DWORD& error) {
        std::string out;
        char chunk[4096];
        DWORD got = 0;
        error = 0;
        for (;;) {
            if (!InternetReadFile(file, chunk, sizeof chunk, &got)) {
                error = GetLastError();
                // What arrived before the failure is still returned, so a test can check a partial
                // body and its error together.
                return out;
            }
            // A successful read of zero bytes marks the regular end of the body, and `error` stays
            // 0.
            if (got == 0) {
                return out;
            }
            out.append(chunk, got);
        }
    }

    // A null handle addresses the process-wide defaults, which TearDown restores. The function
    // returns void because ASSERT_TRUE can only be used in such a function.
    static void SetDefault(DWORD option, DWORD milliseconds) {
        ASSERT_TRUE(InternetSetOptionA(nullptr, option, &milliseconds, sizeof milliseconds));
    }

    std::vector<HINTERNET> open_;
};

TEST_F(WinInetTest, PostSendsExactlyTheGivenRequest) {
    struct Case {
        const char* what;
        std::string body;
    };
    // The binary body needs its explicit length of 11 (3 + 4 + 4 bytes), since construction from a
    // plain literal would stop at the NUL. The large one is 2 MiB.
    const Case cases[] = {
        // non-ASCII and NUL bytes travel unchanged
        {"binary body", std::string("<a>\xc3\xa9\x00\xff</a>", 11)},
        // above the size where libcurl would otherwise ask "Expect: 100-continue"
        {"large body", std::string(2 << 20, 'b')},
        // an empty body still says Content-Length: 0, once
        {"empty body", ""},
    };
    for (const Case& c : cases) {
        // A new server for each case, so its first recorded request is the one just sent.
        HttpTestServer server;
        HINTERNET request = OpenPost(server.Host(), "/kelvora.ws/KVOWebService.asmx");
        // The caller's block has no final line break and already carries a length. The client has
        // to finish the line itself and must not add a second Content-Length.
        const std::string headers =
            "Content-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
            std::to_string(c.body.size());
        ASSERT_TRUE(Post(request, headers, c.body)) << c.what << " " << GetLastError();
        ASSERT_EQ(server.Requests().size(), 1u) << c.what;
        // Comparing the raw bytes also pins the order of the headers and rules out additional ones
        // such as "Expect".
        EXPECT_EQ(server.Requests()[0].raw,
                  "POST /kelvora.ws/KVOWebService.asmx HTTP/1.1\r\n"
                  "Host: " +
                      server.Host() +
                      "\r\n"
                      "User-Agent: KV\r\n"
                      "Accept: text/*\r\n"
                      "Content-Type: application/soap+xml; charset=utf-8\r\n"
                      "Content-Length: " +
                      std::to_string(c.body.size()) + "\r\n\r\n" + c.body)
            << c.what;
    }
}

TEST_F(WinInetTest, PostWithoutLengthHeaderGetsOneFromTheBody) {
    HttpTestServer server;
    HINTERNET request = OpenPost(server.Host());
    // Given as a null-terminated text, as Windows callers may.
    ASSERT_TRUE(HttpSendRequestA(request, "X-One: 1\r\n", kInternetNullTerminated,
                                 const_cast<char*>("abc"), 3));
    const HttpRequest seen = server.Requests().at(0);
    EXPECT_EQ(seen.Header("Content-Length"), "3");
    EXPECT_EQ(seen.Header("X-One"), "1");
    // No content type was given, so none may be made up, as some HTTP libraries do for a POST.
    EXPECT_EQ(seen.Header("Content-Type"), "");
    EXPECT_EQ(seen.body, "abc");
}

TEST_F(WinInetTest, OpenUrlSendsAPlainGetAndServesAnyStatusBody) {
    HttpTestServer server([](const HttpRequest&) {
        return HttpTestServer::Answer(404, "Not Found", "<html>missing</html>", "text/html");
    });
    HINTERNET file = OpenUrl("http://" + server.Host() + "/audio/config/config_ind.xml");
    // A 404 still yields a handle: the status does not make the open fail, and the error page can
    // be read like any other body.
    ASSERT_NE(file, nullptr) << GetLastError();
    EXPECT_EQ(server.Requests().at(0).raw, "GET /audio/config/config_ind.xml HTTP/1.1\r\nHost: " +
                                               server.Host() + "\r\nUser-Agent: KVO\r\n\r\n");
    DWORD available = 0;
    ASSERT_TRUE(InternetQueryDataAvailable(file, &available, 0, 0));
    // The body "<html>missing</html>" has 6 + 7 + 7 = 20 bytes, and querying them does not consume
    // them.
    EXPECT_EQ(available, 20u);
    DWORD error = 0;
    EXPECT_EQ(ReadAll(file, error), "<html>missing</html>");
    EXPECT_EQ(error, 0u);
    // After the whole body is read the query still succeeds and reports 0, in contrast to a body
    // that was cut off.
    ASSERT_TRUE(InternetQueryDataAvailable(file, &available, 0, 0));
    EXPECT_EQ(available, 0u);
}

// A server that keeps connections open gets a page's exchanges on one connection; one that
// closes them right after each answer without saying so gets each on a new one, however soon
// the next request follows.
TEST_F(WinInetTest, ConnectionsAreKeptOnlyWhileTheServerKeepsThem) {
    HttpTestServer keeping(HttpTestServer::Mode::kKeepAlive, [](const HttpRequest& request) {
        return HttpTestServer::KeptAnswer(200, "OK", request.body);
    });
    HttpTestServer closing(HttpTestServer::Mode::kAnswer, [](const HttpRequest& request) {
        return HttpTestServer::KeptAnswer(200, "OK", request.body);
    });
    for (HttpTestServer* server : {&keeping, &closing}) {
        for (const char* body : {"first", "second", "third"}) {
            HINTERNET request = OpenPost(server->Host());
            ASSERT_TRUE(Post(request, "", body)) << GetLastError();
            DWORD error = 0;
            EXPECT_EQ(ReadAll(request, error), body);
        }
        EXPECT_EQ(server->Requests().size(), 3u);
    }
    EXPECT_EQ(keeping.Connections(), 1u);
    EXPECT_EQ(closing.Connections(), 3u);
    platform::inet::ResetForTesting();  // so the closing server need not wait for our end
}

// A kept connection the server drops without answering: the request, a GET or a POST, goes out
// again once on a new one.
TEST_F(WinInetTest, ARequestGoesOutAgainWhenAKeptConnectionDiesUnanswered) {
    std::atomic<int> seen = 0;
    HttpTestServer server(HttpTestServer::Mode::kKeepAlive, [&seen](const HttpRequest&) {
        ++seen;
        return seen == 2 || seen == 5 ? std::string()
                                      : HttpTestServer::KeptAnswer(200, "OK", "fine");
    });
    const std::string url = "http://" + server.Host() + "/c.xml";
    ASSERT_NE(OpenUrl(url), nullptr);
    HINTERNET again = OpenUrl(url);
    ASSERT_NE(again, nullptr) << GetLastError();
    DWORD error = 0;
    EXPECT_EQ(ReadAll(again, error), "fine");
    EXPECT_EQ(server.Requests().size(), 3u);
    EXPECT_EQ(server.Connections(), 2u);

    ASSERT_TRUE(Post(OpenPost(server.Host()), "", "first")) << GetLastError();
    ASSERT_TRUE(Post(OpenPost(server.Host()), "", "once")) << GetLastError();
    const std::vector<HttpRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[4].body, "once");
    EXPECT_EQ(requests[5].body, "once");
    EXPECT_EQ(server.Connections(), 3u);
}

// A kept connection whose answer is only late: the server may be acting on the request, so it
// is not sent again and the exchange fails as a late one does.
TEST_F(WinInetTest, ARequestWhoseAnswerIsLateIsNotSentAgain) {
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<int> seen = 0;
    HttpTestServer server(HttpTestServer::Mode::kKeepAlive, [&](const HttpRequest&) {
        if (++seen == 1) {
            return HttpTestServer::KeptAnswer(200, "OK", "fine");
        }
        released.wait();
        return std::string();
    });
    SetDefault(INTERNET_OPTION_RECEIVE_TIMEOUT, 300);
    ASSERT_TRUE(Post(OpenPost(server.Host()), "", "first")) << GetLastError();
    EXPECT_FALSE(Post(OpenPost(server.Host()), "", "once"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
    release.set_value();
    EXPECT_EQ(server.Connections(), 1u);
}

TEST_F(WinInetTest, OpenUrlFollowsRedirectsOverHttpOnly) {
    HttpTestServer server([](const HttpRequest& request) {
        if (request.target == "/to-http") {
            return std::string(
                "HTTP/1.1 302 Found\r\nLocation: /moved\r\nContent-Length: 0\r\n\r\n");
        }
        if (request.target == "/to-file") {
            return std::string(
                "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n");
        }
        return HttpTestServer::Answer(200, "OK", "moved here");
    });
    HINTERNET file = OpenUrl("http://" + server.Host() + "/to-http");
    ASSERT_NE(file, nullptr) << GetLastError();
    DWORD error = 0;
    EXPECT_EQ(ReadAll(file, error), "moved here");
    // The relative Location was resolved against the same server, which saw "/moved" as its second
    // request.
    EXPECT_EQ(server.Requests().at(1).target, "/moved");

    // The redirect target counts like a URL given directly: a scheme other than http fails the
    // open, and no handle to a local file is returned.
    EXPECT_EQ(OpenUrl("http://" + server.Host() + "/to-file"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_UNRECOGNIZED_SCHEME));
}

TEST_F(WinInetTest, StatusQueriesGiveCodeAndTextOfTheAnswer) {
    HttpTestServer server([](const HttpRequest&) {
        return HttpTestServer::Answer(500, "Internal Server Error", "x");
    });
    HINTERNET request = OpenPost(server.Host());
    ASSERT_TRUE(Post(request, "", ""));

    char text[64] = {};
    // On input this is the size of the buffer, on output the length of the text without its NUL,
    // so it has to be set again before each query.
    DWORD length = sizeof text;
    DWORD index = 0;
    ASSERT_TRUE(HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE, text, &length, &index));
    EXPECT_STREQ(text, "500");
    EXPECT_EQ(length, 3u);

    length = sizeof text;
    index = 0;
    ASSERT_TRUE(HttpQueryInfoA(request, HTTP_QUERY_STATUS_TEXT, text, &length, &index));
    EXPECT_STREQ(text, "Internal Server Error");

    // With the number flag the buffer receives a DWORD instead of digits. The odd starting value
    // shows that it was really written.
    DWORD number = 0xdeadbeef;
    length = sizeof number;
    ASSERT_TRUE(HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &number,
                               &length, nullptr));
    EXPECT_EQ(number, 500u);

    char small[3] = {'s', 's', 's'};
    length = sizeof small;
    EXPECT_FALSE(HttpQueryInfoA(request, HTTP_QUERY_STATUS_TEXT, small, &length, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // "Internal Server Error" has 21 characters, and here the terminator is counted, giving the 22
    // bytes the caller must provide. On success the length leaves the NUL out, as with the 3 for
    // "500".
    EXPECT_EQ(length, 22u);
    // A buffer that is too small is left untouched and does not receive a truncated text.
    EXPECT_EQ(small[0], 's');
}

// A status line without a reason phrase counts as a missing header, not as an empty text, while
// the code can still be queried.
TEST_F(WinInetTest, StatusTextIsMissingWhenTheStatusLineHasNone) {
    HttpTestServer server([](const HttpRequest&) {
        return std::string("HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n");
    });
    HINTERNET request = OpenPost(server.Host());
    ASSERT_TRUE(Post(request, "", ""));
    char text[64] = {};
    DWORD length = sizeof text;
    EXPECT_FALSE(HttpQueryInfoA(request, HTTP_QUERY_STATUS_TEXT, text, &length, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HTTP_HEADER_NOT_FOUND));
    // Set again because the failed query may have changed the length.
    length = sizeof text;
    EXPECT_TRUE(HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE, text, &length, nullptr));
    EXPECT_STREQ(text, "200");
}

TEST_F(WinInetTest, FailedExchangesFailTheSendWithTheirCode) {
    RefusingPort refusing;
    HttpTestServer closing(HttpTestServer::Mode::kCloseAtOnce);
    HttpTestServer silent(HttpTestServer::Mode::kSilent);
    // Builds 2 MiB of well-formed header lines, so it is the size of the head, not its syntax,
    // that gets it refused.
    HttpTestServer endless_head([](const HttpRequest&) {
        std::string head = "HTTP/1.1 200 OK\r\n";
        while (head.size() < (2 << 20)) {
            head += "X-Padding: " + std::string(1000, 'p') + "\r\n";
        }
        return head + "Content-Length: 0\r\n\r\n";
    });
    HttpTestServer not_http(
        [](const HttpRequest&) { return std::string("SSH-2.0-server\r\n\r\n"); });
    // Set before the requests are opened, so that the silent server costs 300 ms and not the
    // default wait.
    SetDefault(INTERNET_OPTION_RECEIVE_TIMEOUT, 300);
    struct Case {
        std::string server;
        LONG error;
        LONG or_error;  // a closed connection shows as aborted or reset, as the race falls
    };
    const Case cases[] = {
        // nobody listens
        {refusing.Host(), ERROR_INTERNET_CANNOT_CONNECT, ERROR_INTERNET_CANNOT_CONNECT},
        // the name never resolves
        {"no-such-host.invalid", ERROR_INTERNET_NAME_NOT_RESOLVED,
         ERROR_INTERNET_NAME_NOT_RESOLVED},
        // closed before answering
        {closing.Host(), ERROR_INTERNET_CONNECTION_ABORTED, ERROR_INTERNET_CONNECTION_RESET},
        // never answers: bounded by the receive limit
        {silent.Host(), ERROR_INTERNET_TIMEOUT, ERROR_INTERNET_TIMEOUT},
        // a head of 2 MiB is refused like a broken connection
        {endless_head.Host(), ERROR_INTERNET_CONNECTION_ABORTED, ERROR_INTERNET_CONNECTION_RESET},
        // not HTTP at all
        {not_http.Host(), ERROR_HTTP_INVALID_SERVER_RESPONSE, ERROR_HTTP_INVALID_SERVER_RESPONSE},
    };
    for (const Case& c : cases) {
        HINTERNET request = OpenPost(c.server);
        // Opening contacts nobody, so even the unreachable servers yield a request handle; the
        // failure belongs to the send.
        ASSERT_NE(request, nullptr) << c.server;
        EXPECT_FALSE(Post(request, "", "x")) << c.server;
        // Saved at once, before any further call can replace the thread's last error.
        const DWORD error = GetLastError();
        EXPECT_TRUE(error == static_cast<DWORD>(c.error) || error == static_cast<DWORD>(c.or_error))
            << c.server << " " << error;
        DWORD got = 0;
        char byte;
        // A request whose send failed has no answer to read, which is reported as a wrong handle
        // state and not as an empty body.
        EXPECT_FALSE(InternetReadFile(request, &byte, 1, &got)) << c.server;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_STATE));
    }
}

TEST_F(WinInetTest, OpenUrlRefusesWhatItCannotFetch) {
    RefusingPort refusing;
    struct Case {
        std::string url;
        LONG error;
    };
    const Case cases[] = {
        {"ftp://127.0.0.1/file", ERROR_INTERNET_UNRECOGNIZED_SCHEME},  // http only
        {"file:///etc/passwd", ERROR_INTERNET_UNRECOGNIZED_SCHEME},    // never a local file
        {"http://", ERROR_INTERNET_INVALID_URL},                       // no host at all
        {"http://" + refusing.Host() + "/f", ERROR_INTERNET_CANNOT_CONNECT},
        {"http://no-such-host.invalid/f", ERROR_INTERNET_NAME_NOT_RESOLVED},
    };
    for (const Case& c : cases) {
        // Refusal of the URL and failure to connect look alike to the caller: a null handle, told
        // apart by the error code alone.
        EXPECT_EQ(OpenUrl(c.url), nullptr) << c.url;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error)) << c.url;
    }
}

TEST_F(WinInetTest, ANameIsLookedUpAndItsAddressesTriedInTurn) {
    // "localhost" may come first as ::1, where nothing listens; 127.0.0.1 takes the connection.
    HttpTestServer server(
        [](const HttpRequest&) { return HttpTestServer::Answer(200, "OK", "n"); });
    HINTERNET file = OpenUrl("http://localhost:" + std::to_string(server.Port()) + "/");
    ASSERT_NE(file, nullptr) << GetLastError();
    DWORD error = 0;
    EXPECT_EQ(ReadAll(file, error), "n");
    // The Host header keeps the name from the URL and does not show the address that finally
    // accepted the connection.
    EXPECT_EQ(server.Requests().at(0).Header("Host"), "localhost:" + std::to_string(server.Port()));
}

TEST_F(WinInetTest, ServerTextMayCarryAPort) {
    struct Case {
        const char* server;
        bool accepted;
    };
    const Case cases[] = {
        {"example.invalid", true},         // port from the argument
        {"example.invalid:8080", true},    // port from the text
        {"[::1]:8080", true},              // bracketed v6 address with a port
        {"example.invalid:http", false},   // a port must be a number
        {"example.invalid:70000", false},  // and fit in 16 bits
        {":8080", false},                  // and follow a name
        {"", false},
    };
    HINTERNET session =
        Keep(InternetOpenA("KV", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    for (const Case& c : cases) {
        // The accepted names could not be resolved, so this call only checks and splits the text.
        // 70000 is refused because a port ends at 65535.
        HINTERNET connection =
            Keep(InternetConnectA(session, c.server, 80, "", "", INTERNET_SERVICE_HTTP, 0, 0));
        EXPECT_EQ(connection != nullptr, c.accepted) << c.server;
    }
}

TEST_F(WinInetTest, ResponseBeyondTheBoundIsCutAndItsReadFails) {
    // Lowers the process-wide limit to 1 MiB before the request is made.
    platform::inet::SetMaxResponseBytes(1 << 20);
    HttpTestServer server(HttpTestServer::Mode::kHuge);
    HINTERNET file = OpenUrl("http://" + server.Host() + "/big");
    ASSERT_NE(file, nullptr) << GetLastError();
    DWORD error = 0;
    const std::string body = ReadAll(file, error);
    // The bytes up to the limit are delivered in full, and only then does a read fail, so a caller
    // can tell a cut body from a complete one.
    EXPECT_EQ(body.size(), 1u << 20);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INTERNET_CONNECTION_ABORTED));
    DWORD available = 0;
    // Once the body has ended in an error the query fails too, instead of reporting 0 as it does
    // after a regular end.
    EXPECT_FALSE(InternetQueryDataAvailable(file, &available, 0, 0));
}

TEST_F(WinInetTest, TrickleEndsAtTheTransferTimeBound) {
    // A server that keeps sending a little never exceeds the limit on waiting for data, so a bound
    // on the whole transfer has to end it.
    platform::inet::SetMaxTransferTime(std::chrono::milliseconds(700));
    HttpTestServer server(HttpTestServer::Mode::kTrickle);
    // The open succeeds because the head arrives in time; the bound takes effect later, while the
    // body is read.
    HINTERNET file = OpenUrl("http://" + server.Host() + "/slow");
    ASSERT_NE(file, nullptr) << GetLastError();
    DWORD error = 0;
    const std::string body = ReadAll(file, error);
    EXPECT_LT(body.size(), 1u << 20);
    EXPECT_EQ(body.find_first_not_of('x'), std::string::npos);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
}

TEST_F(WinInetTest, SessionBoundsTheWholeExchangeAndTheBodySize) {
    HttpTestServer trickle(HttpTestServer::Mode::kTrickle);
    HttpTestServer huge(HttpTestServer::Mode::kHuge);
    struct Case {
        const char* what;
        // A reference, so the servers are declared before the table and outlive it.
        const HttpTestServer& server;
        DWORD option;
        DWORD value;
        DWORD error;
        // Upper limit for the body size. It is exact for the size bound and merely generous for
        // the trickle, whose 700 ms allow about 14 bytes at one per 50 ms.
        std::size_t most;
    };
    const Case cases[] = {
        {"one byte every 50 ms: ends at the session's time bound", trickle,
         KVO_INTERNET_OPTION_TRANSFER_TIMEOUT, 700, ERROR_INTERNET_TIMEOUT, 1u << 20},
        {"endless body: cut at the session's size bound", huge,
         KVO_INTERNET_OPTION_MAX_RESPONSE_BYTES, 4096, ERROR_INTERNET_CONNECTION_ABORTED, 4096},
    };
    for (const Case& c : cases) {
        HINTERNET session =
            Keep(InternetOpenA("KV", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
        DWORD value = c.value;
        // Set on the session handle, before the URL is opened from it, and not on the null handle
        // that stands for the defaults.
        ASSERT_TRUE(InternetSetOptionA(session, c.option, &value, sizeof value)) << c.what;
        const auto start = std::chrono::steady_clock::now();
        const std::string url = "http://" + c.server.Host() + "/";
        HINTERNET file = Keep(InternetOpenUrlA(session, url.c_str(), nullptr, 0, 0, 0));
        ASSERT_NE(file, nullptr) << c.what << ": " << GetLastError();
        DWORD error = 0;
        const std::string body = ReadAll(file, error);
        // Five seconds leave room for a slow machine but are far below the default of ten minutes,
        // so passing means that the session's own bound was applied.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what;
        EXPECT_LE(body.size(), c.most) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
    // The process-wide defaults are left as they were.
    EXPECT_EQ(platform::inet::MaxTransferTime(), std::chrono::minutes(10));
    EXPECT_EQ(platform::inet::MaxResponseBytes(), 256u << 20);
}

TEST_F(WinInetTest, PreconfiguredSessionsGoThroughTheEnvironmentsProxy) {
    HttpTestServer proxy([](const HttpRequest&) { return HttpTestServer::Answer(200, "OK", "p"); });
    ::setenv("http_proxy", ("http://" + proxy.Host()).c_str(), 1);
    // The host name does not resolve, so any answer must have come through the proxy. The variable
    // is needed only during this call, which both opens the session and sends the request.
    HINTERNET file = OpenUrl("http://config.invalid/audio/config/config_ind.xml");
    ::unsetenv("http_proxy");
    ASSERT_NE(file, nullptr) << GetLastError();
    ASSERT_EQ(proxy.Requests().size(), 1u);
    // A proxy is sent the complete URL in the request line, where a server contacted directly gets
    // only the path.
    EXPECT_EQ(proxy.Requests()[0].target, "http://config.invalid/audio/config/config_ind.xml");
    DWORD error = 0;
    EXPECT_EQ(ReadAll(file, error), "p");
}

TEST_F(WinInetTest, HostsOnTheBypassListAreReachedDirectly) {
    // The two servers answer with different letters, so the body tells which of them was reached.
    HttpTestServer proxy([](const HttpRequest&) { return HttpTestServer::Answer(200, "OK", "p"); });
    HttpTestServer direct(
        [](const HttpRequest&) { return HttpTestServer::Answer(200, "OK", "d"); });
    struct Case {
        const char* variable;
        const char* list;
        const char* body;
    };
    const Case cases[] = {
        {"no_proxy", "127.0.0.1", "d"},                       // the address itself
        {"NO_PROXY", "example.invalid, 127.0.0.0/8", "d"},    // an address range, upper-case name
        {"no_proxy", "*", "d"},                               // every host
        {"no_proxy", "127.0.0.11,0.1,example.invalid", "p"},  // neither a prefix nor a suffix
    };
    ::setenv("http_proxy", proxy.Host().c_str(), 1);  // without a scheme, as often written
    for (const Case& c : cases) {
        ::setenv(c.variable, c.list, 1);
        HINTERNET file = OpenUrl("http://" + direct.Host() + "/f");
        ::unsetenv(c.variable);
        ASSERT_NE(file, nullptr) << c.list << " " << GetLastError();
        DWORD error = 0;
        EXPECT_EQ(ReadAll(file, error), c.body) << c.list;
    }
    ::unsetenv("http_proxy");
    // Of the four rows only the last uses the proxy, so its request is the first one recorded
    // there.
    EXPECT_EQ(proxy.Requests().at(0).target, "http://" + direct.Host() + "/f");
}

TEST_F(WinInetTest, AnswersOfEveryFramingAreRead) {
    struct Case {
        const char* what;
        std::string answer;
        std::string body;
        DWORD error;  // of the read after the body
    };
    // The chunked answer joins "hel" and "lo" into "hello"; the extension "x=y" and the trailer
    // are not part of the body. Without a length or chunks the close is the regular end, whereas a
    // close after 3 of 10 promised bytes is an error.
    const Case cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello", 0},
        {"chunked, with an extension and a trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n2;x=y\r\nlo\r\n0\r\n"
         "T: 1\r\n\r\n",
         "hello", 0},
        {"up to the close", "HTTP/1.0 200 OK\r\n\r\nhello", "hello", 0},
        {"after an interim answer",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", "hi", 0},
        {"cut short of its length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhel", "hel",
         ERROR_INTERNET_CONNECTION_ABORTED},
        {"cut inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
         "hel", ERROR_INTERNET_CONNECTION_ABORTED},
    };
    for (const Case& c : cases) {
        // The handler refers to the current row, so the server is created inside the loop and is
        // gone before the next row begins.
        HttpTestServer server([&c](const HttpRequest&) { return c.answer; });
        HINTERNET file = OpenUrl("http://" + server.Host() + "/");
        ASSERT_NE(file, nullptr) << c.what << " " << GetLastError();
        DWORD error = 0;
        // A cut body still delivers the bytes that did arrive, followed by the error of the
        // failing read.
        EXPECT_EQ(ReadAll(file, error), c.body) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

TEST_F(WinInetTest, HandlesAreCheckedBeforeUse) {
    HINTERNET session =
        Keep(InternetOpenA("KV", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    ASSERT_NE(session, nullptr);
    char byte;
    // The starting value shows that a call refused for its handle type does not touch the output
    // count.
    DWORD got = 0xdeadbeef;
    EXPECT_FALSE(InternetReadFile(session, &byte, 1, &got));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE));
    EXPECT_EQ(got, 0xdeadbeefu);

    // Not passed to Keep, since the test closes it itself and TearDown would otherwise close it
    // again.
    HINTERNET closed = InternetOpenA("KV", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_TRUE(InternetCloseHandle(closed));
    // A closed handle is recognized as invalid by later calls, so neither a second close nor a use
    // as parent session succeeds.
    EXPECT_FALSE(InternetCloseHandle(closed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(InternetConnectA(closed, "h", 80, "", "", INTERNET_SERVICE_HTTP, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(WinInetTest, TimeOptionsTakeMillisecondsAndRefuseNonsense) {
    DWORD value = 250;
    EXPECT_TRUE(InternetSetOptionA(nullptr, INTERNET_OPTION_CONNECT_TIMEOUT, &value, sizeof value));
    EXPECT_FALSE(InternetSetOptionA(nullptr, 9999, &value, sizeof value));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INVALID_OPTION));
    // The length of 2 does not match the DWORD these options take, and it is refused although the
    // value itself would be acceptable.
    EXPECT_FALSE(InternetSetOptionA(nullptr, INTERNET_OPTION_SEND_TIMEOUT, &value, 2));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_BAD_OPTION_LENGTH));
    // Zero is rejected as a value; it does not serve as a way to switch the limit off.
    value = 0;
    EXPECT_FALSE(
        InternetSetOptionA(nullptr, INTERNET_OPTION_RECEIVE_TIMEOUT, &value, sizeof value));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(WinInetTest, SessionLimitOverridesTheDefault) {
    HttpTestServer silent(HttpTestServer::Mode::kSilent);
    HINTERNET session =
        Keep(InternetOpenA("KV", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    DWORD value = 300;
    ASSERT_TRUE(InternetSetOptionA(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &value, sizeof value));
    const std::string url = "http://" + silent.Host() + "/";
    // No head arrives within the session's 300 ms, so the open itself fails. With the trickling
    // servers above, the handle is returned and a later read fails.
    EXPECT_EQ(Keep(InternetOpenUrlA(session, url.c_str(), nullptr, 0, 0, 0)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
}

}  // namespace
