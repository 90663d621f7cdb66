// Where the pieces of kvo sit relative to the running program, so an installation and a build
// tree work alike wherever they are: programs in bin/, the control module and the plug-ins in
// lib/kvo/ of an installation (lib/ of a build tree), shared files in share/kvo/.
#pragma once

#include <filesystem>

namespace platform {

// The folder of the running program; throws std::runtime_error when the system cannot say.
std::filesystem::path ProgramDir();

// <bin>/../lib/kvo when that folder exists, else <bin>/../lib.
std::filesystem::path LibraryDir();

// <bin>/../share/kvo.
std::filesystem::path ShareDir();

// /etc/kvo for an installation in /usr, else <bin>/../etc/kvo.
std::filesystem::path ConfigDir();

}  // namespace platform
