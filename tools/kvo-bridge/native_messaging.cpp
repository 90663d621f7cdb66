#include "native_messaging.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

namespace kvo::bridge {

namespace {

// Raw bytes per chunk: escaped as JSON text a byte grows to at most six (\u001f), so a chunk
// message with its few fields always stays under the outgoing limit.
constexpr std::size_t kChunkBytes = (kMaxOutgoingMessage - 256) / 6;

// Moves a cut back so that it does not split a UTF-8 sequence.
std::size_t CharacterBoundary(const std::string& text, std::size_t cut) {
    // UTF-8 continuation bytes have the form 10xxxxxx: in the two bytes C3 A9 a cut at 1 lands on
    // A9 and moves back to 0.
    while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return cut;
}

}  // namespace

std::optional<std::string> FrameReader::Next() {
    std::uint32_t length = 0;
    if (!ReadExactly(reinterpret_cast<char*>(&length), sizeof length)) {
        return std::nullopt;
    }
    // Checked before the buffer is allocated, since four bytes can announce almost 4 GB.
    if (length > kMaxIncomingMessage) {
        throw FrameError("message of " + std::to_string(length) + " bytes is over the limit of " +
                         std::to_string(kMaxIncomingMessage));
    }
    std::string message(length, '\0');
    if (length > 0 && !ReadExactly(message.data(), length)) {
        throw FrameError("input ended inside a message");
    }
    return message;
}

bool FrameReader::ReadExactly(char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = read(fd_, data + done, size - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw FrameError(std::string("read failed: ") + std::strerror(errno));
        }
        if (got == 0) {
            // Next takes this false as the normal end when reading a length, but as an error when
            // reading a body.
            if (done == 0) {
                return false;
            }
            throw FrameError("input ended inside a message");
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

void FrameWriter::Write(const std::string& message) {
    if (message.size() > kMaxOutgoingMessage) {
        throw FrameError("message of " + std::to_string(message.size()) + " bytes is too large");
    }
    // The length and the message in one write: a browser that waits on the pipe wakes once per
    // message, not once for the length and again for the text.
    auto length = static_cast<std::uint32_t>(message.size());
    std::string frame(sizeof length, '\0');
    std::memcpy(frame.data(), &length, sizeof length);
    frame += message;
    WriteAll(frame.data(), frame.size());
}

void FrameWriter::WriteAll(const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t wrote = write(fd_, data + done, size - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            throw FrameError(std::string("write failed: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(wrote);
    }
}

// An ASCII answer of 1048577 bytes, one over the limit, becomes six pieces of 174720 bytes and one
// of 257.
std::vector<std::string> FrameAnswer(std::int64_t id, const std::string& answer) {
    if (answer.size() <= kMaxOutgoingMessage) {
        return {answer};
    }
    std::vector<std::string> pieces;
    for (std::size_t start = 0; start < answer.size();) {
        std::size_t end = CharacterBoundary(answer, std::min(answer.size(), start + kChunkBytes));
        // A long run of continuation bytes, which valid UTF-8 never has, can move the cut back to
        // start or before it; cutting at full size keeps the loop advancing.
        if (end <= start) {
            end = std::min(answer.size(), start + kChunkBytes);
        }
        pieces.push_back(answer.substr(start, end - start));
        start = end;
    }
    std::vector<std::string> messages;
    messages.reserve(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        nlohmann::json chunk = {
            {"id", id}, {"chunk", i}, {"chunks", pieces.size()}, {"data", pieces[i]}};
        messages.push_back(chunk.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    return messages;
}

}  // namespace kvo::bridge
