/*
 * Creates a uniquely named folder and deletes its whole tree on destruction; the prefix class owns
 * such a folder and publishes its path in KVO_PREFIX, unset before the folder goes.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kvo::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvo-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error_code, a failed removal does not throw from the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

TempPrefix::TempPrefix() {
    setenv("KVO_PREFIX", dir_.path().c_str(), 1);
}

TempPrefix::~TempPrefix() {
    unsetenv("KVO_PREFIX");
}

}  // namespace kvo::testing
