/*
 * Maps the Windows module calls onto the dynamic loader, with the dlopen handle itself serving as
 * the HMODULE.
 */
#include "dl/libloaderapi.h"

#include <dlfcn.h>

#include "base/native_path.h"

extern "C" {

HMODULE LoadLibraryA(LPCSTR file) {
    if (file == nullptr) {
        return nullptr;
    }
    std::string path = platform::NativePath(file);
    // RTLD_NOW resolves function references at once, so an unresolved one fails the load here
    // instead of at a later call.
    return static_cast<HMODULE>(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    if (module == nullptr || name == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(dlsym(module, name));
}

BOOL FreeLibrary(HMODULE module) {
    return module != nullptr && dlclose(module) == 0 ? TRUE : FALSE;
}
}
