// The folder where the platform layer keeps the machine's state (the registry hive, the debug
// socket): $KVO_PREFIX when set, otherwise ${XDG_DATA_HOME:-$HOME/.local/share}/kvo.
#pragma once

#include <string>

namespace platform {

// Read afresh on every call, so a host or a test can change the environment between calls.
std::string PrefixDir();

// PrefixDir(), created with its parents (mode 0700) when missing; throws std::runtime_error.
std::string EnsurePrefixDir();

}  // namespace platform
