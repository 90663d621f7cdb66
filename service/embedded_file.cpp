#include "embedded_file.h"

namespace kvo::service {

const EmbeddedFile* EmbeddedFile::Find(std::span<const EmbeddedFile> files, std::string_view prefix,
                                       std::string_view path) {
    if (!path.starts_with(prefix)) {
        return nullptr;
    }
    const std::string_view rest = path.substr(prefix.size());
    for (const EmbeddedFile& file : files) {
        const std::string_view name = file.name;
        if (rest == (name == "index.html" ? std::string_view() : name)) {
            return &file;
        }
    }
    return nullptr;
}

}  // namespace kvo::service
