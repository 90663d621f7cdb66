#include "setup_shelf.h"

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

#include "base/file_bytes.h"
#include "plugin_version.h"

namespace kvo::service {

namespace {

std::int64_t ModificationTime(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        throw std::runtime_error("Can't read the time of " + file.string());
    }
    return info.st_mtime;
}

}  // namespace

void SetupShelf::Contents::Read(const std::filesystem::path& folder,
                                const std::vector<std::string_view>& names) {
    for (const std::string_view name : names) {
        const auto path = folder / name;
        if (std::filesystem::is_regular_file(path)) {
            std::optional<std::string> bytes = platform::ReadFileBytes(path);
            if (!bytes) {
                throw std::runtime_error("Can't read " + path.string());
            }
            versions.emplace(name, PluginVersion::FromImage(*bytes));
            files.emplace(name, std::move(*bytes));
            newest = std::max(newest, ModificationTime(path));
        }
    }
}

// The pointer must not be null, since Find and Version dereference it unchecked.
void SetupShelf::Put(std::shared_ptr<const Contents> contents) {
    const std::lock_guard lock(mutex_);
    contents_ = std::move(contents);
}

std::shared_ptr<const SetupShelf::Contents> SetupShelf::Current() const {
    const std::lock_guard lock(mutex_);
    return contents_;
}

std::shared_ptr<const SetupFile> SetupShelf::Find(std::string_view name) const {
    auto contents = Current();
    const auto found = contents->programs.find(name);
    if (found == contents->programs.end()) {
        return nullptr;
    }
    // Shares the contents' ownership, so a reload cannot free the program while it is sent.
    return std::shared_ptr<const SetupFile>(contents, &found->second);
}

std::string SetupShelf::Version(std::string_view file) const {
    const auto contents = Current();
    const auto found = contents->versions.find(file);
    return found == contents->versions.end() ? std::string() : found->second;
}

}  // namespace kvo::service
