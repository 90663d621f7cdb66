/*
 * Binds a datagram socket in the prefix directory and turns the pieces arriving there back into
 * whole strings. The constructor takes over the path or throws, records the identity of the socket
 * file and then tells this process's sender that a listener exists. Receive collects pieces per
 * process id until one string is complete, so interleaved senders don't mix. The destructor uses
 * the recorded identity to decide whether the file may go.
 */
#include "debug/listener_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/prefix.h"
#include "base/unique_fd.h"
#include "debug/debug_wire.h"
#include "debug/socket_sender.h"

namespace platform::debug {

namespace {

// A sender that never finishes its string must not make the listener grow without bound.
constexpr std::size_t kMaxTextBytes = 16 * 1024 * 1024;
// A request only: the system may grant less, and the result is not checked.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

sockaddr_un AddressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equality is refused too, because the terminating NUL needs the last byte of sun_path.
    if (path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("The debug socket path is too long: " + path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Connecting a datagram socket sends nothing, so the probe leaves no message behind. It fails on a
// file whose socket is closed, which is how a stale file is recognised.
bool SomeoneListensAt(const sockaddr_un& address) {
    UniqueFd probe(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    return probe.Valid() &&
           connect(probe.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

std::runtime_error SystemError(const std::string& what, int error) {
    return std::runtime_error(what + ": " + std::strerror(error));
}

}  // namespace

std::string SocketPath() {
    return PrefixDir() + "/debug.sock";
}

ListenerSocket::ListenerSocket() : path_(EnsurePrefixDir() + "/debug.sock") {
    sockaddr_un address = AddressOf(path_);
    UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        throw SystemError("Can't create the debug socket", errno);
    }
    auto bind_address = [&] {
        return bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    };
    bool bound = bind_address();
    if (!bound && errno == EADDRINUSE && !SomeoneListensAt(address)) {
        unlink(path_.c_str());
        bound = bind_address();
    }
    if (!bound) {
        // Saved first, since building the message may change errno.
        int error = errno;
        if (error == EADDRINUSE) {
            throw std::runtime_error("A debug listener is already running on " + path_);
        }
        throw SystemError("Can't listen on " + path_, error);
    }
    chmod(path_.c_str(), S_IRUSR | S_IWUSR);
    setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
    struct stat status {};
    if (stat(path_.c_str(), &status) == 0) {
        device_ = status.st_dev;
        inode_ = status.st_ino;
    }
    // Ownership passes only after the last throw; until then the local descriptor closes itself.
    fd_ = std::move(fd);
    SocketSender::Instance().ListenerAppeared();
}

// Removes the socket file only while it is still ours: a later listener may have replaced it.
ListenerSocket::~ListenerSocket() {
    fd_.Reset();
    struct stat status {};
    if (lstat(path_.c_str(), &status) == 0 && status.st_dev == device_ && status.st_ino == inode_) {
        unlink(path_.c_str());
    }
}

std::optional<DebugMessage> ListenerSocket::Receive(int timeout_ms) {
    // Holds the largest datagram, header plus a full piece, so recv cuts nothing off.
    std::vector<char> datagram(sizeof(WireHeader) + kMaxPieceBytes);
    for (;;) {
        pollfd waiting{fd_.Get(), POLLIN, 0};
        if (poll(&waiting, 1, timeout_ms) <= 0) {
            return std::nullopt;
        }
        ssize_t size = recv(fd_.Get(), datagram.data(), datagram.size(), MSG_DONTWAIT);
        if (size < static_cast<ssize_t>(sizeof(WireHeader))) {
            continue;
        }
        WireHeader header{};
        std::memcpy(&header, datagram.data(), sizeof header);
        std::string& text = unfinished_[header.pid];
        text.append(datagram.data() + sizeof header,
                    static_cast<std::size_t>(size) - sizeof header);
        // A 70000-byte string comes as 32768, 32768 and 4464 bytes, the first two flagged. Text
        // reaching the limit is handed out unfinished, and its later pieces start a new message.
        if ((header.flags & kMorePieces) != 0 && text.size() < kMaxTextBytes) {
            continue;
        }
        DebugMessage message{header.pid, std::move(text)};
        unfinished_.erase(header.pid);
        return message;
    }
}

}  // namespace platform::debug
