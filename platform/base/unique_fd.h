// The one owner of a POSIX file descriptor (a file, a socket, a pipe, an inotify or netlink
// handle): move-only, and the descriptor it holds is closed when it goes or is replaced.
//     UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
//     if (!fd.Valid()) ...; read(fd.Get(), ...);
#pragma once

namespace platform {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }

    // Gives the descriptor up without closing it; the caller owns it afterwards.
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Closes the descriptor held (errno stays as it was) and holds `fd` instead.
    void Reset(int fd = -1);

    // Closes the descriptor now and says whether the system took the close well, for a writer
    // that must know its data reached the file. Owns nothing afterwards.
    bool Close();

  private:
    int fd_ = -1;
};

}  // namespace platform
