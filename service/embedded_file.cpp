/*
 * Joins a prefix and a file's name, leaving the name out for index.html.
 */
#include "embedded_file.h"

namespace kvo::service {

std::string EmbeddedFile::PathUnder(std::string_view prefix) const {
    const std::string_view own = name;
    return std::string(prefix) + std::string(own == "index.html" ? std::string_view() : own);
}

}  // namespace kvo::service
