/*
 * Opens the file, checks its type on the open descriptor, then reads until the file ends or one
 * byte past the bound has arrived. Once the open has succeeded, each way out closes the descriptor
 * before it returns or throws.
 */
#include "bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kvo::service {

std::string BoundedFile::Read(const std::filesystem::path& file, std::size_t most,
                              std::string_view what) {
    const std::string named = std::string(what) + " " + file.string();
    // Opened without blocking, so a FIFO without a writer is found out instead of waited on.
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw std::invalid_argument("cannot read " + named + ": " + std::strerror(errno));
    }
    struct stat info {};
    // Asking the descriptor, not the path, ties the check to the very file that is read, even if
    // the name is replaced meanwhile.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        throw std::invalid_argument(named + " is not a regular file");
    }
    // The spare byte tells a full file from one too large: with most 10, 10 bytes pass and an 11th
    // throws.
    std::string text(most + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // Saved first because close may overwrite errno.
            const int error = errno;
            close(fd);
            throw std::invalid_argument("cannot read " + named + ": " + std::strerror(error));
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    if (got > most) {
        throw std::invalid_argument(named + " is larger than " + std::to_string(most) + " bytes");
    }
    text.resize(got);
    return text;
}

}  // namespace kvo::service
