// Paths given to the layer's file functions may be written the Windows way: a backslash counts as
// a directory separator, so "lib_dir" + "\\" + file name joins work unchanged.
#pragma once

#include <algorithm>
#include <string>

namespace platform {

inline std::string NativePath(const char* path) {
    std::string native(path == nullptr ? "" : path);
    std::replace(native.begin(), native.end(), '\\', '/');
    return native;
}

}  // namespace platform
