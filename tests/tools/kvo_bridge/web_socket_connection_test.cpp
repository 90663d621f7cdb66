// The host's side of a WebSocket over a socket pair, against a client that frames as a browser
// does: the handshake, messages of every length encoding, pieces and pings, and the frames it
// refuses.
#include "web_socket_connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <thread>

#include "native_messaging.h"
#include "web_socket_client.h"

namespace kvo::bridge {
namespace {

using kvo::testing::WebSocketClient;

class WebSocketConnectionTest : public ::testing::Test {
  protected:
    WebSocketConnectionTest() {
        int fds[2] = {-1, -1};
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        host_ = std::make_unique<WebSocketConnection>(fds[0]);
        client_ = std::make_unique<WebSocketClient>(fds[1]);
    }

    // Opens the connection as a browser would; returns the host's answer's head.
    std::string Open() {
        std::string head;
        std::thread client([&] { head = client_->Open(); });
        host_->Handshake();
        client.join();
        return head;
    }

    std::unique_ptr<WebSocketConnection> host_;
    std::unique_ptr<WebSocketClient> client_;
};

TEST(WebSocketAcceptKey, IsTheSampleOfTheProtocol) {
    EXPECT_EQ(WebSocketConnection::AcceptKey("dGhlIHNhbXBsZSBub25jZQ=="),
              "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST_F(WebSocketConnectionTest, AcceptsTheUpgradeAndCarriesMessagesOfEveryLengthBothWays) {
    const std::string head = Open();
    EXPECT_TRUE(head.starts_with("HTTP/1.1 101 ")) << head;
    EXPECT_NE(head.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
              std::string::npos)
        << head;
    // One length byte, two, and eight.
    for (const std::size_t size : {std::size_t{5}, std::size_t{300}, std::size_t{70000}}) {
        const std::string text(size, 'x');
        std::thread client([&] { client_->Send(text); });
        EXPECT_EQ(host_->Next(), text) << size;
        client.join();
        host_->Write(text);
        const testing::WebSocketFrame frame = client_->Receive();
        EXPECT_EQ(frame.opcode, 0x1);
        EXPECT_EQ(frame.payload.size(), size);
    }
}

TEST_F(WebSocketConnectionTest, JoinsPiecesAnswersPingsAndEndsAtClose) {
    Open();
    client_->Send("{\"id\":", 0x1, false);
    client_->Send("ping", 0x9);
    client_->Send("1}", 0x0);
    EXPECT_EQ(host_->Next(), "{\"id\":1}");
    const testing::WebSocketFrame pong = client_->Receive();
    EXPECT_EQ(pong.opcode, 0xA);
    EXPECT_EQ(pong.payload, "ping");
    client_->Send("", 0x8);
    EXPECT_EQ(host_->Next(), std::nullopt);
    EXPECT_EQ(client_->Receive().opcode, 0x8);  // the close is answered
}

TEST_F(WebSocketConnectionTest, AConnectionClosedBetweenMessagesEndsQuietly) {
    Open();
    client_->Close();
    EXPECT_EQ(host_->Next(), std::nullopt);
}

TEST_F(WebSocketConnectionTest, RefusesWhatABrowserNeverSends) {
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"an unmasked frame", std::string("\x81\x02hi", 4)},
        {"binary data", std::string("\x82\x80\0\0\0\0", 6)},
        {"a length over the limit", std::string("\x81\xFF\0\0\0\0\x7F\0\0\0", 10)},
        {"an end inside a frame", std::string("\x81\x85\0\0\0\0hi", 8)},
    };
    for (const auto& bad : cases) {
        int fds[2] = {-1, -1};
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        WebSocketConnection host(fds[0]);
        {
            WebSocketClient client(fds[1]);
            client.SendRaw(bad.bytes);
        }
        EXPECT_THROW(host.Next(), FrameError) << bad.what;
    }
}

TEST_F(WebSocketConnectionTest, RefusesARequestThatIsNoUpgradeAndOneThatSaysNothingInTime) {
    client_->SendRaw("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_THROW(host_->Handshake(), FrameError);

    int fds[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    WebSocketConnection silent(fds[0]);
    WebSocketClient client(fds[1]);
    silent.SetReadTimeout(std::chrono::milliseconds(50));
    EXPECT_THROW(silent.Handshake(), FrameError);
}

}  // namespace
}  // namespace kvo::bridge
