// The receiving end of the debug output of other processes: binds the listener socket under the
// prefix (SocketPath()), hands out each whole string with its sender's process id, and removes the
// socket when it goes. Used by `kvo debugview`; one listener per prefix.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/unique_fd.h"

namespace platform::debug {

// $PREFIX/debug.sock, read afresh on every call.
std::string SocketPath();

struct DebugMessage {
    std::uint32_t pid;
    std::string text;
};

class ListenerSocket {
  public:
    // Creates the prefix if needed and binds the socket; a stale socket file left by a listener
    // that died is replaced. Throws std::runtime_error when another listener is running there.
    ListenerSocket();
    virtual ~ListenerSocket();
    ListenerSocket(const ListenerSocket&) = delete;
    ListenerSocket& operator=(const ListenerSocket&) = delete;

    // Waits up to timeout_ms for one whole string. Empty when none arrived in time or a signal
    // interrupted the wait.
    std::optional<DebugMessage> Receive(int timeout_ms);

    const std::string& Path() const { return path_; }

  private:
    std::string path_;
    UniqueFd fd_;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::map<std::uint32_t, std::string> unfinished_;  // pieces of a long string, by sender
};

}  // namespace platform::debug
