#include "debug/socket_sender.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "debug/debug_wire.h"
#include "debug/listener_socket.h"

namespace platform::debug {

namespace {

constexpr int kStallWaitMs = 100;
// How long a missing listener is taken to stay missing. Asking again costs a system call, and
// without a listener that would be the whole cost of every string.
constexpr std::chrono::milliseconds kAbsentListenerWait{200};
// Room for a few pieces of a long dump while the listener catches up; the system may grant less.
constexpr int kSendBufferBytes = 1024 * 1024;

}  // namespace

SocketSender& SocketSender::Instance() {
    static SocketSender* sender = new SocketSender();
    return *sender;
}

void SocketSender::ResetForTesting() {
    SocketSender& sender = Instance();
    std::lock_guard lock(sender.mutex_);
    sender.fd_.Reset();
    sender.connected_path_.clear();
    sender.absent_path_.clear();
    sender.listener_stalled_ = false;
}

void SocketSender::EndMissForTesting() {
    SocketSender& sender = Instance();
    std::lock_guard lock(sender.mutex_);
    sender.retry_after_ = {};
}

void SocketSender::ListenerAppeared() {
    std::lock_guard lock(mutex_);
    absent_path_.clear();
}

void SocketSender::Send(std::string_view text) {
    std::lock_guard lock(mutex_);
    std::string path = SocketPath();
    if (!ConnectTo(path)) {
        return;
    }
    // A listener that went away and came back has a new socket: connect afresh and try once more.
    if (!SendPieces(text) && errno == ECONNREFUSED) {
        connected_path_.clear();
        if (ConnectTo(path)) {
            SendPieces(text);
        }
    }
}

bool SocketSender::ConnectTo(const std::string& path) {
    if (path == connected_path_) {
        return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (path == absent_path_ && now < retry_after_) {
        return false;
    }
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    if (!fd_.Valid()) {
        fd_.Reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd_.Valid()) {
            return false;
        }
        setsockopt(fd_.Get(), SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        connected_path_.clear();
        absent_path_ = path;
        retry_after_ = now + kAbsentListenerWait;
        return false;
    }
    connected_path_ = path;
    absent_path_.clear();
    listener_stalled_ = false;
    return true;
}

bool SocketSender::SendPieces(std::string_view text) {
    do {
        std::string_view piece = text.substr(0, kMaxPieceBytes);
        text.remove_prefix(piece.size());
        if (!SendPiece(piece, !text.empty())) {
            return false;
        }
    } while (!text.empty());
    return true;
}

bool SocketSender::SendPiece(std::string_view piece, bool more) {
    WireHeader header{static_cast<std::uint32_t>(getpid()), more ? kMorePieces : 0};
    iovec parts[2] = {{&header, sizeof header}, {const_cast<char*>(piece.data()), piece.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    for (;;) {
        if (sendmsg(fd_.Get(), &message, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) {
            listener_stalled_ = false;
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitUntilWritable()) {
            return false;
        }
    }
}

// The listener's queue is full. Wait a moment for it to read, but only once while it stays
// behind: a stopped listener must not slow every line of the sender.
bool SocketSender::WaitUntilWritable() {
    if (listener_stalled_) {
        return false;
    }
    pollfd waiting{fd_.Get(), POLLOUT, 0};
    if (poll(&waiting, 1, kStallWaitMs) > 0 && (waiting.revents & POLLOUT) != 0) {
        return true;
    }
    listener_stalled_ = true;
    return false;
}

}  // namespace platform::debug
