// The host's side of a WebSocket over a socket pair, against a client that speaks as a browser
// does: messages both ways, pieces and pings, the close, and what the host refuses to take.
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

    // Opens the connection as a browser would.
    void Open() {
        std::thread client([&] { client_->Open(); });
        host_->Handshake();
        client.join();
    }

    std::unique_ptr<WebSocketConnection> host_;
    std::unique_ptr<WebSocketClient> client_;
};

TEST_F(WebSocketConnectionTest, CarriesMessagesBothWaysUpToTheLimit) {
    Open();
    for (const std::size_t size : {std::size_t{5}, kMaxIncomingMessage}) {
        const std::string text(size, 'x');
        std::thread client([&] { client_->Send(text); });
        EXPECT_EQ(host_->Next(), text) << size;
        client.join();
        std::thread host([&] { host_->Write(text); });
        EXPECT_EQ(client_->Receive(), text) << size;
        host.join();
    }
}

TEST_F(WebSocketConnectionTest, JoinsPiecesAnswersPingsAndEndsAtClose) {
    Open();
    std::string pong;
    client_->stream().control_callback(
        [&](boost::beast::websocket::frame_type kind, boost::beast::string_view payload) {
            if (kind == boost::beast::websocket::frame_type::pong) {
                pong = std::string(payload);
            }
        });
    client_->stream().text(true);
    client_->stream().write_some(false, boost::asio::buffer(std::string("{\"id\":")));
    client_->stream().ping("ping");
    client_->stream().write_some(true, boost::asio::buffer(std::string("1}")));
    EXPECT_EQ(host_->Next(), "{\"id\":1}");
    // The pong comes before the answer.
    std::thread host([&] { host_->Write("{}"); });
    EXPECT_EQ(client_->Receive(), "{}");
    host.join();
    EXPECT_EQ(pong, "ping");
    std::thread client([&] { EXPECT_NO_THROW(client_->Close()); });
    EXPECT_EQ(host_->Next(), std::nullopt);
    client.join();
}

TEST_F(WebSocketConnectionTest, AConnectionClosedBetweenMessagesEndsQuietly) {
    Open();
    client_.reset();
    EXPECT_EQ(host_->Next(), std::nullopt);
}

TEST_F(WebSocketConnectionTest, RefusesBinaryDataAndAMessageOverTheLimit) {
    const struct {
        const char* what;
        bool binary;
        std::size_t size;
    } cases[] = {
        {"binary data", true, 2},
        {"a message over the limit", false, kMaxIncomingMessage + 1},
    };
    for (const auto& bad : cases) {
        int fds[2] = {-1, -1};
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        auto host = std::make_unique<WebSocketConnection>(fds[0]);
        WebSocketClient client(fds[1]);
        std::thread sender([&] {
            client.Open();
            client.stream().binary(bad.binary);
            boost::beast::error_code ignored;  // the host may drop the connection mid-message
            client.stream().write(boost::asio::buffer(std::string(bad.size, 'x')), ignored);
            // As a browser does, answer the host's close, or see the connection dropped.
            EXPECT_EQ(client.Receive(), std::nullopt) << bad.what;
        });
        host->Handshake();
        EXPECT_THROW(host->Next(), FrameError) << bad.what;
        host.reset();
        sender.join();
    }
}

TEST_F(WebSocketConnectionTest, RefusesARequestThatIsNoUpgradeAndOneThatSaysNothingInTime) {
    int fds[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const std::string plain = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(send(fds[1], plain.data(), plain.size(), 0), static_cast<ssize_t>(plain.size()));
    WebSocketConnection refused(fds[0]);
    WebSocketClient hangsUp(fds[1]);
    EXPECT_THROW(refused.Handshake(), FrameError);

    host_->SetReadTimeout(std::chrono::milliseconds(50));
    EXPECT_THROW(host_->Handshake(), FrameError);
}

}  // namespace
}  // namespace kvo::bridge
