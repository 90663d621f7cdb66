/*
 * Asks dladdr which loaded file holds an address and resolves that name with realpath, keeping the
 * unresolved name if this fails.
 */
#include "com/module_file.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

namespace platform::com {

std::string ModuleFileName(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    char resolved[PATH_MAX];
    return realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
}

}  // namespace platform::com
