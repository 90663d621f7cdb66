/*
 * Works out the program, library, shared and configuration folders from the target of
 * /proc/self/exe, reading that link anew on each call.
 */
#include "base/install_layout.h"

#include <stdexcept>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

fs::path ProgramDir() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        throw std::runtime_error("cannot find the running program's folder: " + error.message());
    }
    return program.parent_path();
}

fs::path LibraryDir() {
    const fs::path lib = (ProgramDir() / ".." / "lib").lexically_normal();
    std::error_code error;
    // A failed look-up counts as no folder, so it selects plain lib instead of throwing.
    return fs::is_directory(lib / "kvo", error) ? lib / "kvo" : lib;
}

fs::path ShareDir() {
    return (ProgramDir() / ".." / "share" / "kvo").lexically_normal();
}

fs::path ConfigDir() {
    const fs::path prefix = ProgramDir().parent_path();
    // /usr/bin gives /etc/kvo, while /opt/x/bin gives /opt/x/etc/kvo.
    return prefix == "/usr" ? fs::path("/etc/kvo") : prefix / "etc" / "kvo";
}

}  // namespace platform
