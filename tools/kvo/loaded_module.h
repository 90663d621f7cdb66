// Opens a shared library for a kvo command and says why when it cannot: the dynamic loader's
// own reason (no such file, wrong architecture, a missing dependency) ends the message.
#pragma once

#include <string>

#include "dl/libloaderapi.h"

namespace kvo::tool {

// Throws std::runtime_error "cannot load PATH: REASON".
HMODULE LoadModule(const std::string& path);

}  // namespace kvo::tool
