#include "reading/file_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "base/unique_fd.h"
#include "reading/text_tools.h"
#include "watches/device_memo.h"
#include "watches/missing_paths.h"

namespace kvo::detection {

namespace {

// A read-only descriptor of a regular file, with what fstat says of it, or none. O_NONBLOCK keeps
// a FIFO or a device from blocking the open; fstat then turns them away.
platform::UniqueFd OpenRegular(const std::string& path, struct stat& info) {
    platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.Valid() && (fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))) {
        fd.Reset();
        errno = EINVAL;  // there, but not a file to read
    }
    return fd;
}

// A sysfs attribute's descriptor; its size is taken to be the page the kernel writes it into.
platform::UniqueFd OpenAttribute(const std::string& path, struct stat& info) {
    constexpr off_t kPageSize = 4096;
    info.st_size = kPageSize;
    return platform::UniqueFd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
}

}  // namespace

FileReader::FileReader(std::string root, DeviceMemo* memo, MissingPaths* missing)
    : root_(std::move(root)), memo_(memo), missing_(missing) {
    while (!root_.empty() && root_.back() == '/') {
        root_.pop_back();
    }
}

std::string FileReader::Resolve(std::string_view path) const {
    return root_ + std::string(path);
}

std::optional<std::string> FileReader::Read(std::string_view path, std::size_t limit,
                                            std::string_view stop) const {
    // A sysfs attribute is written out whole by the first read, and sysfs holds no FIFOs or
    // devices (a folder refuses the read): on the live machine its files need no stat, and a
    // read that leaves room in the buffer was the last.
    const bool attribute = IsLive() && path.starts_with("/sys/");
    if (KnownMissing(path)) {
        return std::nullopt;
    }
    struct stat info {};
    platform::UniqueFd file =
        attribute ? OpenAttribute(Resolve(path), info) : OpenRegular(Resolve(path), info);
    if (!file.Valid()) {
        NoteFailure(path);
        return std::nullopt;
    }
    // Read straight into the text, sized by what stat says (sysfs and procfs say 4096 or 0),
    // growing as needed: few system calls, which cost the most here.
    std::string text;
    std::size_t used = 0;
    std::size_t expected = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)) + 1;
    text.resize(std::min(limit, std::max<std::size_t>(expected, 4096)));
    while (used < limit) {
        if (used == text.size()) {
            text.resize(std::min(limit, text.size() * 2));
        }
        ssize_t got = read(file.Get(), text.data() + used, text.size() - used);
        if (got <= 0) {
            // A sysfs attribute that refuses to be read gives an error here; what came so far
            // is still the file's text.
            if (got < 0 && used == 0) {
                return std::nullopt;
            }
            break;
        }
        std::size_t searched = used < stop.size() ? 0 : used - stop.size() + 1;
        used += static_cast<std::size_t>(got);
        if (attribute && used < text.size()) {
            break;
        }
        if (!stop.empty() &&
            std::string_view(text.data(), used).find(stop, searched) != std::string_view::npos) {
            break;
        }
    }
    text.resize(used);
    return text;
}

bool FileReader::ReadPieces(std::string_view path, std::size_t limit, std::string_view separator,
                            const std::function<void(std::string_view)>& take) const {
    constexpr std::size_t kPieceSize = std::size_t{64} << 10;
    if (KnownMissing(path)) {
        return false;
    }
    struct stat info {};
    platform::UniqueFd file = OpenRegular(Resolve(path), info);
    if (!file.Valid()) {
        NoteFailure(path);
        return false;
    }
    std::string buffer(std::min(limit, kPieceSize), '\0');
    std::size_t held = 0;
    std::size_t total = 0;
    while (total < limit) {
        if (held == buffer.size()) {
            buffer.resize(std::min(buffer.size() * 2, held + limit - total));
        }
        ssize_t got =
            read(file.Get(), buffer.data() + held, std::min(buffer.size() - held, limit - total));
        if (got <= 0) {
            if (got < 0 && total == 0) {
                return false;
            }
            break;
        }
        held += static_cast<std::size_t>(got);
        total += static_cast<std::size_t>(got);
        std::size_t cut = std::string_view(buffer.data(), held).rfind(separator);
        if (cut != std::string_view::npos) {
            cut += separator.size();
            take(std::string_view(buffer.data(), cut));
            std::memmove(buffer.data(), buffer.data() + cut, held - cut);
            held -= cut;
        }
    }
    if (held > 0) {
        take(std::string_view(buffer.data(), held));
    }
    return true;
}

std::string FileReader::ReadLine(std::string_view path) const {
    std::optional<std::string> text = Read(path, 4096);
    if (!text) {
        return {};
    }
    std::string_view view(*text);
    return std::string(Trim(view.substr(0, view.find('\n'))));
}

bool FileReader::Exists(std::string_view path) const {
    struct stat info {};
    if (KnownMissing(path)) {
        return false;
    }
    if (lstat(Resolve(path).c_str(), &info) != 0) {
        NoteFailure(path);
        return false;
    }
    return true;
}

bool FileReader::KnownMissing(std::string_view path) const {
    return missing_ != nullptr && missing_->Has(path);
}

void FileReader::NoteFailure(std::string_view path) const {
    if (missing_ != nullptr && errno == ENOENT) {
        missing_->Add(path);
    }
}

std::optional<FileStamp> FileReader::Stamp(std::string_view path) const {
    struct stat info {};
    if (KnownMissing(path)) {
        return std::nullopt;
    }
    if (stat(Resolve(path).c_str(), &info) != 0) {
        NoteFailure(path);
        return std::nullopt;
    }
    return FileStamp{info.st_dev,         info.st_ino,          info.st_size,
                     info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_ctim.tv_sec,
                     info.st_ctim.tv_nsec};
}

std::vector<std::string> FileReader::List(std::string_view folder) const {
    std::vector<std::string> names;
    for (FolderEntry& entry : Entries(folder)) {
        names.push_back(std::move(entry.name));
    }
    return names;
}

std::vector<FolderEntry> FileReader::Entries(std::string_view folder) const {
    std::vector<FolderEntry> entries;
    if (KnownMissing(folder)) {
        return entries;
    }
    DIR* dir = opendir(Resolve(folder).c_str());
    if (dir == nullptr) {
        NoteFailure(folder);
        return entries;
    }
    while (const dirent* entry = readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name != "." && name != "..") {
            entries.push_back({std::string(name), entry->d_ino});
        }
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
        return NaturalLess(a.name, b.name);
    });
    return entries;
}

std::optional<std::string> FileReader::Fixed(
    std::string_view folder, const FolderEntry& entry, std::string_view name,
    const std::function<std::optional<std::string>(const std::string& path)>& read) const {
    std::string path = std::string(folder) + "/" + entry.name + "/" + std::string(name);
    if (memo_ == nullptr) {
        return read(path);
    }
    return memo_->Get(path, entry.inode, [&] { return read(path); });
}

std::string FileReader::FixedLine(std::string_view folder, const FolderEntry& entry,
                                  std::string_view name) const {
    return Fixed(folder, entry, name,
                 [this](const std::string& path) {
                     return std::optional<std::string>(ReadLine(path));
                 })
        .value_or("");
}

bool FileReader::FixedExists(std::string_view folder, const FolderEntry& entry,
                             std::string_view name) const {
    return Fixed(folder, entry, name,
                 [this](const std::string& path) {
                     return Exists(path) ? std::optional<std::string>("") : std::nullopt;
                 })
        .has_value();
}

std::string FileReader::LinkName(std::string_view path) const {
    std::array<char, 4096> target{};
    if (KnownMissing(path)) {
        return {};
    }
    ssize_t length = readlink(Resolve(path).c_str(), target.data(), target.size() - 1);
    if (length <= 0) {
        NoteFailure(path);
        return {};
    }
    std::string_view view(target.data(), static_cast<std::size_t>(length));
    return std::string(view.substr(view.rfind('/') + 1));
}

}  // namespace kvo::detection
