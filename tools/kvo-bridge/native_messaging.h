// The native messaging framing that Chromium speaks with a host on its standard input and output:
// each message is a 4-byte length in native byte order followed by that many bytes of UTF-8 JSON.
// Answers larger than a browser accepts from a host are split into chunk messages that the
// extension joins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvo::bridge {

// The largest message a browser accepts from a host.
inline constexpr std::size_t kMaxOutgoingMessage = std::size_t{1024} * 1024;
// The largest request this host accepts; a page's calls are small.
inline constexpr std::size_t kMaxIncomingMessage = std::size_t{1024} * 1024;

class FrameError : public std::runtime_error {
  public:
    explicit FrameError(const std::string& message) : std::runtime_error(message) {}
};

// Reads messages from a file descriptor.
class FrameReader {
  public:
    explicit FrameReader(int fd) : fd_(fd) {}

    // The next message, or nullopt at a clean end of input (between two messages).
    // Throws FrameError for a length over the limit or an end of input inside a message.
    std::optional<std::string> Next();

  private:
    // Reads exactly size bytes; false when the input ended before the first byte.
    bool ReadExactly(char* data, std::size_t size);

    int fd_;
};

// Writes messages to a file descriptor; throws FrameError when the output is gone.
class FrameWriter {
  public:
    explicit FrameWriter(int fd) : fd_(fd) {}

    // Writes one message; it must not exceed kMaxOutgoingMessage.
    void Write(const std::string& message);

  private:
    void WriteAll(const char* data, std::size_t size);

    int fd_;
};

// The messages that carry one answer: the answer itself when it fits, otherwise chunk messages
// {"id":ID,"chunk":I,"chunks":N,"data":"..."} whose data pieces, joined in order, are the answer.
std::vector<std::string> FrameAnswer(std::int64_t id, const std::string& answer);

}  // namespace kvo::bridge
