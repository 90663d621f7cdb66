// A file of a web page compiled into kvo-service (cmake/KvoEmbedSite.cmake), and how a page's
// files are found under the path it is served at.
#pragma once

#include <span>
#include <string_view>

namespace kvo::service {

struct EmbeddedFile {
    const char* name;  // e.g. "index.html"
    const char* type;  // its Content-Type
    const char* text;

    // The file of `files` served at `path`: each at `prefix` followed by its name, index.html at
    // `prefix` itself (and not under its name); null when `path` names none of them.
    static const EmbeddedFile* Find(std::span<const EmbeddedFile> files, std::string_view prefix,
                                    std::string_view path);
};

}  // namespace kvo::service
