// The native messaging framing over real pipes: what a browser may send is read whole or refused,
// and an answer of any size reaches the extension in messages a browser accepts.
#include "native_messaging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace kvo::bridge {
namespace {

constexpr std::size_t kThreeMegabytes = std::size_t{3} * 1024 * 1024;

std::string Length(std::uint32_t length) {
    std::string bytes(sizeof length, '\0');
    std::memcpy(bytes.data(), &length, sizeof length);  // native byte order, as Chromium writes
    return bytes;
}

std::string Frame(const std::string& message) {
    return Length(static_cast<std::uint32_t>(message.size())) + message;
}

// A pipe whose write end is filled by a thread, so inputs larger than the pipe's buffer work.
class FedPipe {
  public:
    explicit FedPipe(std::string input) {
        EXPECT_EQ(pipe(fds_), 0);
        feeder_ = std::thread([this, text = std::move(input)] {
            std::size_t done = 0;
            while (done < text.size()) {
                const ssize_t wrote = write(fds_[1], text.data() + done, text.size() - done);
                if (wrote <= 0) {
                    break;
                }
                done += static_cast<std::size_t>(wrote);
            }
            close(fds_[1]);
        });
    }
    ~FedPipe() {
        close(fds_[0]);
        feeder_.join();
    }
    int ReadEnd() const { return fds_[0]; }

  private:
    int fds_[2] = {-1, -1};
    std::thread feeder_;
};

TEST(FrameReader, ReadsMessagesUntilACleanEnd) {
    const std::string largest(kMaxIncomingMessage, 'x');
    FedPipe input(Frame(R"({"id":1})") + Frame("") + Frame(largest));
    FrameReader reader(input.ReadEnd());
    EXPECT_EQ(reader.Next(), R"({"id":1})");
    EXPECT_EQ(reader.Next(), "");
    EXPECT_EQ(reader.Next(), largest);
    EXPECT_EQ(reader.Next(), std::nullopt);
}

TEST(FrameReader, RefusesWhatNoBrowserSends) {
    const struct {
        std::string input;
        const char* message;
    } cases[] = {
        // one byte over the limit, refused before anything is read into memory
        {Length(kMaxIncomingMessage + 1) + "{}", "over the limit"},
        // a bogus length: the largest a 4-byte length can say
        {Length(0xFFFFFFFFu), "over the limit"},
        // the input ends inside the length itself
        {Length(8).substr(0, 2), "input ended inside a message"},
        // the input ends inside the message
        {Length(100) + R"({"id":1})", "input ended inside a message"},
    };
    for (const auto& c : cases) {
        FedPipe input(Frame(R"({"id":0})") + c.input);
        FrameReader reader(input.ReadEnd());
        EXPECT_EQ(reader.Next(), R"({"id":0})");
        try {
            reader.Next();
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const FrameError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST(FrameWriter, WritesTheLengthThenTheMessageAndRefusesTooLargeOnes) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FrameWriter writer(fds[1]);
    writer.Write(R"({"id":7})");
    EXPECT_THROW(writer.Write(std::string(kMaxOutgoingMessage + 1, 'x')), FrameError);
    close(fds[1]);
    std::string written(64, '\0');
    written.resize(static_cast<std::size_t>(read(fds[0], written.data(), written.size())));
    close(fds[0]);
    EXPECT_EQ(written, Frame(R"({"id":7})"));
}

// Joins chunk messages as the extension's worker does.
std::string Joined(const std::vector<std::string>& messages, std::int64_t id) {
    std::string joined;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_LE(messages[i].size(), kMaxOutgoingMessage);
        const nlohmann::json chunk = nlohmann::json::parse(messages[i]);
        EXPECT_EQ(chunk["id"], id);
        EXPECT_EQ(chunk["chunk"], i);
        EXPECT_EQ(chunk["chunks"], messages.size());
        joined += chunk["data"].get<std::string>();
    }
    return joined;
}

TEST(FrameAnswer, AnAnswerThatFitsIsOneMessageAsItIs) {
    const std::string answer = R"({"id":3,"hr":0,"result":"x"})";
    EXPECT_EQ(FrameAnswer(3, answer), std::vector<std::string>{answer});
    const std::string largest(kMaxOutgoingMessage, 'y');
    EXPECT_EQ(FrameAnswer(3, largest), std::vector<std::string>{largest});
}

TEST(FrameAnswer, LargerAnswersArriveWholeAfterJoining) {
    std::string mixed;  // characters that grow most when escaped, and multi-byte ones
    while (mixed.size() < kThreeMegabytes) {
        mixed +=
            "\"\\\x01\x1f\t"
            "\xc3\xa9"
            "\xe2\x9c\x94"
            "\xf0\x9f\x98\x80"
            "abc";
    }
    const std::string answers[] = {
        std::string(kThreeMegabytes, 'a'),  // plain text, cut at the chunk size
        mixed,                              // no chunk grows over the limit or splits a character
    };
    for (const std::string& answer : answers) {
        const std::vector<std::string> messages = FrameAnswer(42, answer);
        EXPECT_GT(messages.size(), 3u);
        EXPECT_EQ(Joined(messages, 42), answer);
    }
}

}  // namespace
}  // namespace kvo::bridge
