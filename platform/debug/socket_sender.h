// The sending end of the listener socket, used by OutputDebugStringA: one unbound datagram socket
// per process, connected to the listener of the current prefix when one is there. It never
// blocks for long: without a listener a string is dropped at once, and a listener that stops
// reading costs one short wait, after which strings are dropped until it reads again. A listener
// that was missing is looked for again a moment later, or at once when this process made it.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace platform::debug {

class SocketSender {
  public:
    static SocketSender& Instance();
    // Tests only: closes the socket and forgets the listener, as in a new process.
    static void ResetForTesting();
    // Tests only: the moment after a missed listener is over, so the next string looks for it
    // again, as it does once that moment has passed.
    static void EndMissForTesting();

    virtual ~SocketSender() = default;
    SocketSender(const SocketSender&) = delete;
    SocketSender& operator=(const SocketSender&) = delete;

    void Send(std::string_view text);
    // A listener of this process was bound: look for it with the next string.
    void ListenerAppeared();

  private:
    SocketSender() = default;

    bool ConnectTo(const std::string& path);
    bool SendPieces(std::string_view text);
    bool SendPiece(std::string_view piece, bool more);
    bool WaitUntilWritable();

    std::mutex mutex_;
    UniqueFd fd_;
    std::string connected_path_;
    std::string absent_path_;
    std::chrono::steady_clock::time_point retry_after_;
    bool listener_stalled_ = false;
};

}  // namespace platform::debug
