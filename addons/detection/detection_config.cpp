#include "detection_config.h"

#include <fcntl.h>
#include <mxml.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>

#include "base/prefix.h"
#include "file_reader.h"
#include "text_tools.h"

namespace kvo::detection {

namespace {

struct TreeDeleter {
    void operator()(mxml_node_t* node) const { mxmlDelete(node); }
};
// The text of an element parsed in opaque mode: its first child, whole.
std::string ElementText(mxml_node_t* element) {
    const char* text = mxmlGetOpaque(element);
    return text == nullptr ? std::string() : std::string(Trim(text));
}

std::string RandomSalt() {
    std::array<unsigned char, 32> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    std::array<char, bytes.size() * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    return std::string(hex.data(), bytes.size() * 2);
}

}  // namespace

std::optional<DetectionConfig> DetectionConfig::Parse(const char* text) {
    // Bytes 0xFE and 0xFF are never UTF-8; the parser takes them for a UTF-16 byte-order mark and
    // then reads past the end of the text.
    if (text == nullptr || std::strpbrk(text, "\xFE\xFF") != nullptr) {
        return std::nullopt;
    }
    // Parsed under a node of our own: every node the parser makes hangs below it, also when the
    // text breaks off halfway, so one delete frees them all.
    std::unique_ptr<mxml_node_t, TreeDeleter> tree(mxmlNewElement(MXML_NO_PARENT, "parsed"));
    if (mxmlLoadString(tree.get(), text, MXML_OPAQUE_CALLBACK) == nullptr) {
        return std::nullopt;
    }
    mxml_node_t* config =
        mxmlFindElement(tree.get(), tree.get(), "config", nullptr, nullptr, MXML_DESCEND);
    if (config == nullptr) {
        return std::nullopt;
    }
    DetectionConfig result;
    for (mxml_node_t* item =
             mxmlFindElement(config, config, "item", "id", nullptr, MXML_DESCEND_FIRST);
         item != nullptr;
         item = mxmlFindElement(item, config, "item", "id", nullptr, MXML_NO_DESCEND)) {
        result.items_[mxmlElementGetAttr(item, "id")] = ElementText(item);
    }
    return result;
}

std::string DetectionConfig::Get(const std::string& key) const {
    auto found = items_.find(key);
    return found == items_.end() ? std::string() : found->second;
}

std::string DetectionConfig::Root() const {
    std::string root = Get("detection_root");
    return root.empty() ? std::string("/") : root;
}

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
    std::string salt = RandomSalt();
    if (folder.empty()) {
        return salt;
    }
    mkdir(folder.c_str(), 0700);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Another process may have written it first.
        std::string stored(Trim(files.Read(path, 4096).value_or("")));
        return stored.empty() ? salt : stored;
    }
    bool written = write(fd, salt.data(), salt.size()) == static_cast<ssize_t>(salt.size());
    close(fd);
    if (!written) {
        unlink(path.c_str());
    }
    return salt;
}

}  // namespace kvo::detection
