#include "config/detection_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/prefix.h"
#include "base/unique_fd.h"
#include "reading/file_reader.h"
#include "reading/text_tools.h"

namespace kvo::detection {

// Reads the salt file, or creates it (mode 0600, never over an existing one). When the folder
// cannot hold it the salt lives for this process only: hashes then differ between runs, which
// hides more, never less.
std::string DetectionConfig::Salt() {
    std::string folder = platform::PrefixDir();
    std::string path = folder + "/detection.salt";
    FileReader files("");
    if (!folder.empty()) {
        std::string stored(Trim(files.Read(path, 4096).value_or("")));
        if (!stored.empty()) {
            return stored;
        }
    }
    std::string salt = NewSalt();
    if (folder.empty()) {
        return salt;
    }
    mkdir(folder.c_str(), 0700);
    platform::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
        // Another process may have written it first.
        std::string stored(Trim(files.Read(path, 4096).value_or("")));
        return stored.empty() ? salt : stored;
    }
    bool written = write(fd.Get(), salt.data(), salt.size()) == static_cast<ssize_t>(salt.size());
    if (!written) {
        unlink(path.c_str());
    }
    return salt;
}

}  // namespace kvo::detection
