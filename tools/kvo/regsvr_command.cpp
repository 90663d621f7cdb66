// kvo regsvr: registers or unregisters an in-process server by calling its own exports.
#include <cstdio>
#include <iostream>
#include <string>

#include "com/objbase.h"
#include "command.h"
#include "dl/libloaderapi.h"

namespace kvo::tool {

namespace {

int Run(const Arguments& args, const Options&) {
    bool unregister = !args.empty() && (args[0] == "/u" || args[0] == "-u");
    if (args.size() != (unregister ? 2u : 1u)) {
        throw UsageError("takes one module, with /u before it to unregister");
    }
    const std::string& module = args.back();
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    HMODULE library = LoadLibraryA(module.c_str());
    if (library == nullptr) {
        std::cerr << "kvo regsvr: cannot load " << module << "\n";
        return 1;
    }
    auto function = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(library, entry));
    if (function == nullptr) {
        std::cerr << "kvo regsvr: " << module << " has no " << entry << "\n";
        return 1;
    }
    // The module stays loaded until the host ends: its process-wide objects (the registry's
    // cache among them) are made to last as long as the process, and unloading it would lose them.
    HRESULT hr = function();
    if (FAILED(hr)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        std::cerr << "kvo regsvr: " << entry << " in " << module << " failed (" << code << ")\n";
        return 1;
    }
    std::cout << entry << " in " << module << " succeeded.\n";
    return 0;
}

const CommandRegistration kRegistration({
    "regsvr",
    "regsvr MODULE\nregsvr /u MODULE",
    "register (or with /u unregister) an in-process server module",
    Run,
});

}  // namespace

}  // namespace kvo::tool
