#include "file_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "text_tools.h"

namespace kvo::detection {

namespace {

// Owns one descriptor and closes it on every way out of a function. It may hold -1 from a failed
// open; copying is barred because two owners would close the same number twice.
class FileHandle {
  public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

FileReader::FileReader(std::string root) : root_(std::move(root)) {
    while (!root_.empty() && root_.back() == '/') {
        root_.pop_back();
    }
}

std::string FileReader::Resolve(std::string_view path) const {
    return root_ + std::string(path);
}

std::optional<std::string> FileReader::Read(std::string_view path, std::size_t limit) const {
    // O_NONBLOCK keeps a FIFO or a device from blocking the open; fstat then turns them away.
    FileHandle file(open(Resolve(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (file.get() < 0 || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    std::string text;
    std::array<char, 16384> chunk{};
    while (text.size() < limit) {
        std::size_t wanted = std::min(chunk.size(), limit - text.size());
        ssize_t got = read(file.get(), chunk.data(), wanted);
        if (got <= 0) {
            // A sysfs attribute that refuses to be read gives an error here; what came so far
            // is still the file's text.
            if (got < 0 && text.empty()) {
                return std::nullopt;
            }
            break;
        }
        text.append(chunk.data(), static_cast<std::size_t>(got));
    }
    return text;
}

std::string FileReader::ReadLine(std::string_view path) const {
    // A first line longer than 4096 bytes is cut there. A missing file and an empty line both come
    // back as an empty string.
    std::optional<std::string> text = Read(path, 4096);
    if (!text) {
        return {};
    }
    std::string_view view(*text);
    return std::string(Trim(view.substr(0, view.find('\n'))));
}

bool FileReader::Exists(std::string_view path) const {
    struct stat info {};
    return lstat(Resolve(path).c_str(), &info) == 0;
}

std::vector<std::string> FileReader::List(std::string_view folder) const {
    std::vector<std::string> names;
    DIR* dir = opendir(Resolve(folder).c_str());
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end(), NaturalLess);
    return names;
}

std::string FileReader::LinkName(std::string_view path) const {
    std::array<char, 4096> target{};
    ssize_t length = readlink(Resolve(path).c_str(), target.data(), target.size() - 1);
    if (length <= 0) {
        return {};
    }
    std::string_view view(target.data(), static_cast<std::size_t>(length));
    return std::string(view.substr(view.rfind('/') + 1));
}

}  // namespace kvo::detection
