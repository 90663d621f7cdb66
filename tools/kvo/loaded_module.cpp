#include "loaded_module.h"

#include <dlfcn.h>

#include <stdexcept>

namespace kvo::tool {

HMODULE LoadModule(const std::string& path) {
    dlerror();
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        // LoadLibraryA is dlopen underneath, so the loader's reason is still there to read.
        const char* reason = dlerror();
        throw std::runtime_error("cannot load " + path + ": " +
                                 (reason != nullptr ? reason : "unknown reason"));
    }
    return module;
}

}  // namespace kvo::tool
