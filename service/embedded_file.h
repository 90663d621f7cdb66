// A file of a web page compiled into kvo-service (cmake/KvoEmbedSite.cmake), and the path it is
// served at under its page's prefix.
#pragma once

#include <string>
#include <string_view>

namespace kvo::service {

struct EmbeddedFile {
    const char* name;  // e.g. "index.html"
    const char* type;  // its Content-Type
    const char* text;

    // Where the file is served: at `prefix` followed by its name, index.html at `prefix` itself
    // (and not under its name).
    std::string PathUnder(std::string_view prefix) const;
};

}  // namespace kvo::service
