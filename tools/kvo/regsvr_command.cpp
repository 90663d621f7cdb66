// kvo regsvr: registers or unregisters an in-process server by calling its own exports.
#include <iostream>
#include <string>

#include "base/install_layout.h"
#include "com/objbase.h"
#include "command.h"
#include "dl/libloaderapi.h"
#include "hresult_text.h"
#include "loaded_module.h"

namespace kvo::tool {

namespace {

// regsvr32's switches before the module, in any order and case: /u unregisters, /s is silent.
bool IsSwitch(const std::string& word, char letter) {
    return word.size() == 2 && (word[0] == '/' || word[0] == '-') &&
           (word[1] == letter || word[1] == letter - 'a' + 'A');
}

constexpr const char* kControlModule = "Mardle_kvox.so";

int Run(const Arguments& args, const Options&) {
    bool unregister = false;
    bool silent = false;
    std::size_t at = 0;
    for (; at < args.size(); ++at) {
        if (IsSwitch(args[at], 'u')) {
            unregister = true;
        } else if (IsSwitch(args[at], 's')) {
            silent = true;
        } else {
            break;
        }
    }
    if (args.size() - at > 1) {
        throw UsageError(
            "takes one module, after /u to unregister and /s to say nothing on success");
    }
    // Without a module, the control module of the installation (or build tree) this kvo is in.
    const std::string module =
        at < args.size() ? args[at] : (platform::LibraryDir() / kControlModule).string();
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    HMODULE library = LoadModule(module);
    auto function = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(library, entry));
    if (function == nullptr) {
        std::cerr << "kvo regsvr: " << module << " has no " << entry << "\n";
        return 1;
    }
    // The module stays loaded until the host ends: its process-wide objects (the registry's
    // cache among them) are made to last as long as the process, and unloading it would lose them.
    HRESULT hr = function();
    if (FAILED(hr)) {
        std::cerr << "kvo regsvr: " << entry << " in " << module << " failed (" << HresultText(hr)
                  << ")\n";
        return 1;
    }
    if (!silent) {
        std::cout << entry << " in " << module << " succeeded.\n";
    }
    return 0;
}

const CommandRegistration kRegistration({
    "regsvr",
    "regsvr [/s] [MODULE]\nregsvr /u [/s] [MODULE]",
    "register (or with /u unregister) an in-process server module",
    Run,
});

}  // namespace

}  // namespace kvo::tool
