/*
 * Picks the state folder from the environment, the first non-empty variable winning, and creates
 * it on request.
 */
#include "base/prefix.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace platform {

namespace {

// Unset and empty variables both come back as an empty string, so callers treat them alike.
std::string FromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

std::string PrefixDir() {
    if (std::string prefix = FromEnvironment("KVO_PREFIX"); !prefix.empty()) {
        return prefix;
    }
    if (std::string data_home = FromEnvironment("XDG_DATA_HOME"); !data_home.empty()) {
        return data_home + "/kvo";
    }
    return FromEnvironment("HOME") + "/.local/share/kvo";
}

std::string EnsurePrefixDir() {
    std::string dir = PrefixDir();
    std::error_code error;
    bool created = std::filesystem::create_directories(dir, error);
    // create_directories reports false for a folder that already exists, so its permissions stay
    // as they are. Only the last folder is narrowed, not parents made along the way.
    if (!error && created) {
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, error);
    }
    if (error) {
        throw std::runtime_error("Can't create the prefix folder " + dir + ": " + error.message());
    }
    return dir;
}

}  // namespace platform
