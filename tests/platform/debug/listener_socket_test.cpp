/*
 * Sends strings with OutputDebugStringA and checks what a listener's Receive returns: the text
 * with the sender's pid, or nothing when the wait runs out. A case first sets up a temporary
 * prefix, because the socket's path follows from it, then starts a listener and sends from this
 * process or a forked child. Later cases cover the life of the socket file and what happens to
 * strings when listeners come and go. The sender's state lasts as long as the process, so it is
 * reset before each case.
 */
#include "debug/listener_socket.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "debug/debugapi.h"
#include "debug/socket_sender.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace platform::debug {
namespace {

using kvo::testing::ChildProcess;

// Bounds the wait, so that a lost message fails the case instead of hanging the run.
constexpr int kWaitMs = 5000;

// Every case starts with a sender that is connected to no listener, as in a new process.
class ListenerSocketTest : public ::testing::Test {
  protected:
    void SetUp() override { SocketSender::ResetForTesting(); }
};

TEST_F(ListenerSocketTest, ReceivesTheStringWithTheSendersPid) {
    kvo::testing::TempPrefix prefix;
    ListenerSocket listener;
    EXPECT_EQ(listener.Path(), (prefix.path() / "debug.sock").string());
    OutputDebugStringA("[ActiveX] line\n");
    std::optional<DebugMessage> message = listener.Receive(kWaitMs);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->pid, static_cast<std::uint32_t>(getpid()));
    EXPECT_EQ(message->text, "[ActiveX] line\n");
}

TEST_F(ListenerSocketTest, ReceivesFromAnotherProcess) {
    kvo::testing::TempPrefix prefix;
    ListenerSocket listener;
    // The listener exists before the fork, so the child cannot send too early.
    ChildProcess child = ChildProcess::Fork([] { OutputDebugStringA("from the child"); });
    std::optional<DebugMessage> message = listener.Receive(kWaitMs);
    child.Wait();
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->pid, static_cast<std::uint32_t>(child.pid()));
    EXPECT_EQ(message->text, "from the child");
}

// Sent from another process, as a listener really runs: it reads while the pieces arrive.
TEST_F(ListenerSocketTest, LongStringArrivesWhole) {
    kvo::testing::TempPrefix prefix;
    ListenerSocket listener;
    std::string dump;
    // The numbers make every line different, so lost, repeated or swapped pieces show up in the
    // comparison. The loop stops once the text has at least 307200 bytes.
    for (int i = 0; dump.size() < 300 * 1024; ++i) {
        dump += "<item id=\"" + std::to_string(i) + "\"/>\n";
    }
    ChildProcess child = ChildProcess::Fork([&dump] {
        OutputDebugStringA(dump.c_str());
        // A short second string shows that the end of the long one is recognised and nothing of it
        // spills over.
        OutputDebugStringA("next");
    });
    std::optional<DebugMessage> whole = listener.Receive(kWaitMs);
    std::optional<DebugMessage> next = listener.Receive(kWaitMs);
    child.Wait();
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->text.size(), dump.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing both long strings.
    EXPECT_TRUE(whole->text == dump);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->text, "next");
}

TEST_F(ListenerSocketTest, NothingArrivesWithinTheTimeout) {
    kvo::testing::TempPrefix prefix;
    ListenerSocket listener;
    EXPECT_FALSE(listener.Receive(10).has_value());
}

TEST_F(ListenerSocketTest, OneListenerPerPrefixAndTheSocketGoesWithIt) {
    kvo::testing::TempPrefix prefix;
    std::filesystem::path path = prefix.path() / "debug.sock";
    {
        ListenerSocket listener;
        EXPECT_TRUE(std::filesystem::exists(path));
        EXPECT_THROW(ListenerSocket second, std::runtime_error);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ListenerSocketTest, ANewListenerGetsTheLinesAfterTheOldOneWent) {
    kvo::testing::TempPrefix prefix;
    {
        ListenerSocket first;
        OutputDebugStringA("to the first");
        ASSERT_TRUE(first.Receive(kWaitMs).has_value());
    }
    // The same process sends throughout, so the sender must let go of the first listener and reach
    // the second without EndMissForTesting. This string is not kept for later: the first one
    // received below is the next.
    OutputDebugStringA("dropped: nobody listens");
    ListenerSocket second;
    OutputDebugStringA("to the second");
    std::optional<DebugMessage> message = second.Receive(kWaitMs);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->text, "to the second");
}

// The sender stops asking for a missing listener for a moment; one that another process starts
// later still gets the strings sent after that moment.
TEST_F(ListenerSocketTest, AListenerOfAnotherProcessIsFoundAfterAMiss) {
    kvo::testing::TempPrefix prefix;
    // Sent before the fork, so the child starts with a copy of the sender's state after this miss.
    OutputDebugStringA("missed: nobody listens");
    int bound[2];
    ASSERT_EQ(pipe(bound), 0);
    ChildProcess child = ChildProcess::Fork([&bound] {
        char byte = 0;
        // Blocks until the parent writes its byte, which it does only after its listener is
        // constructed.
        if (read(bound[0], &byte, 1) != 1) {  // the listener is there
            return;
        }
        OutputDebugStringA("soon after");
        // Ends the pause at once, so the test needs no sleep.
        SocketSender::EndMissForTesting();
        OutputDebugStringA("a moment later");
    });
    close(bound[0]);
    ListenerSocket listener;
    ASSERT_EQ(write(bound[1], "", 1), 1);
    close(bound[1]);
    std::optional<DebugMessage> message;
    // "soon after" falls into the pause and may or may not arrive, so it is skipped if it does. A
    // timeout leaves the optional empty and also ends the loop.
    do {
        message = listener.Receive(kWaitMs);
    } while (message.has_value() && message->text == "soon after");
    child.Wait();
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->text, "a moment later");
}

TEST_F(ListenerSocketTest, ReplacesTheSocketOfAListenerThatDied) {
    kvo::testing::TempPrefix prefix;
    // The object is never deleted, so its destructor does not run and the socket file stays; a
    // local one would remove it on leaving the lambda. Waiting for the child ensures that it is
    // gone before the new listener claims the path.
    ChildProcess::Fork([] {
        new ListenerSocket();  // dies without removing its socket
    }).Wait();
    ASSERT_TRUE(std::filesystem::exists(prefix.path() / "debug.sock"));
    ListenerSocket listener;
    OutputDebugStringA("after the stale one");
    std::optional<DebugMessage> message = listener.Receive(kWaitMs);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->text, "after the stale one");
}

TEST_F(ListenerSocketTest, SocketPathFollowsThePrefix) {
    kvo::testing::TempPrefix prefix;
    EXPECT_EQ(SocketPath(), (prefix.path() / "debug.sock").string());
}

}  // namespace
}  // namespace platform::debug
