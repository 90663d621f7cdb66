#include "sources/software/package_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "base/prefix.h"
#include "base/unique_fd.h"
#include "reading/text_tools.h"

namespace kvo::detection {

namespace {

constexpr const char* kFileName = "/detection.packages";

std::string StampLine(const FileStamp& stamp) {
    return std::to_string(stamp.device) + " " + std::to_string(stamp.inode) + " " +
           std::to_string(stamp.size) + " " + std::to_string(stamp.modified_s) + " " +
           std::to_string(stamp.modified_ns) + " " + std::to_string(stamp.changed_s) + " " +
           std::to_string(stamp.changed_ns);
}

// The entry's text: the database's path, its stamp, then one version a line (versions are
// dotted numbers or empty, never holding a line break).
std::string EntryText(const std::string& database, const FileStamp& stamp,
                      const std::vector<std::string>& versions) {
    std::string text = database + "\n" + StampLine(stamp) + "\n";
    for (const std::string& version : versions) {
        text += version + "\n";
    }
    return text;
}

bool WriteWhole(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace

std::optional<std::vector<std::string>> PackageCache::Load(const std::string& database,
                                                           const FileStamp& stamp,
                                                           std::size_t count) {
    std::string folder = platform::PrefixDir();
    if (folder.empty()) {
        return std::nullopt;
    }
    std::optional<std::string> text = FileReader("").Read(folder + kFileName, 4096);
    if (!text) {
        return std::nullopt;
    }
    std::vector<std::string_view> lines = SplitLines(*text);
    if (lines.size() != count + 2 || lines[0] != database || lines[1] != StampLine(stamp)) {
        return std::nullopt;
    }
    return std::vector<std::string>(lines.begin() + 2, lines.end());
}

void PackageCache::Store(const std::string& database, const FileStamp& stamp,
                         const std::vector<std::string>& versions) {
    std::string folder = platform::PrefixDir();
    if (folder.empty()) {
        return;
    }
    std::string path = folder + kFileName;
    std::string temporary = path + "." + std::to_string(getpid());
    platform::UniqueFd fd(
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.Valid()) {
        return;
    }
    bool written = WriteWhole(fd.Get(), EntryText(database, stamp, versions));
    bool closed = fd.Close();
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
    }
}

}  // namespace kvo::detection
