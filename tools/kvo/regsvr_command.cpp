// kvo regsvr: registers or unregisters an in-process server by calling its own exports.
#include <cstdio>
#include <iostream>
#include <string>

#include "com/objbase.h"
#include "command.h"
#include "dl/libloaderapi.h"

namespace kvo::tool {

namespace {

// regsvr32's switches before the module, in any order and case: /u unregisters, /s is silent.
bool IsSwitch(const std::string& word, char letter) {
    return word.size() == 2 && (word[0] == '/' || word[0] == '-') &&
           (word[1] == letter || word[1] == letter - 'a' + 'A');
}

int Run(const Arguments& args, const Options&) {
    bool unregister = false;
    bool silent = false;
    std::size_t at = 0;
    for (; at + 1 < args.size(); ++at) {
        if (IsSwitch(args[at], 'u')) {
            unregister = true;
        } else if (IsSwitch(args[at], 's')) {
            silent = true;
        } else {
            break;
        }
    }
    if (args.empty() || at + 1 != args.size() || IsSwitch(args.back(), 'u') ||
        IsSwitch(args.back(), 's')) {
        throw UsageError(
            "takes one module, after /u to unregister and /s to say nothing on success");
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
    if (!silent) {
        std::cout << entry << " in " << module << " succeeded.\n";
    }
    return 0;
}

const CommandRegistration kRegistration({
    "regsvr",
    "regsvr [/s] MODULE\nregsvr /u [/s] MODULE",
    "register (or with /u unregister) an in-process server module",
    Run,
});

}  // namespace

}  // namespace kvo::tool
