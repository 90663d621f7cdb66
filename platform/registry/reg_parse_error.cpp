/*
 * Puts the line number in front of the message and keeps it for line().
 */
#include "registry/reg_parse_error.h"

namespace platform::registry {

RegParseError::RegParseError(std::size_t line, const std::string& message)
    : std::runtime_error("line " + std::to_string(line) + ": " + message), line_(line) {}

}  // namespace platform::registry
