// Opens a shared library for a kvo command and says why when it cannot: the dynamic loader's
// own reason (no such file, wrong architecture, a missing dependency) ends the message. The
// plug-ins' exports are looked up by name, and configured as the control configures them.
//     HMODULE module = LoadModule(InstalledPlugin("libkvo_detection.so"));
//     auto get_system = Export<KvoGetSystemFunction>(module, "GetSystem");
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dl/libloaderapi.h"

namespace kvo::tool {

// Throws std::runtime_error "cannot load PATH: REASON".
HMODULE LoadModule(const std::string& path);

// The plug-in of that file name in the library folder of the installation or build tree.
std::string InstalledPlugin(const char* file_name);

// The configuration document the control hands its plug-ins, one item per setting.
std::string PluginConfigDocument(const std::vector<std::pair<std::string, std::string>>& settings);

// Throws std::runtime_error "the plug-in lacks NAME".
template <typename Function>
Function Export(HMODULE module, const char* name) {
    FARPROC address = GetProcAddress(module, name);
    if (address == nullptr) {
        throw std::runtime_error(std::string("the plug-in lacks ") + name);
    }
    return reinterpret_cast<Function>(address);
}

}  // namespace kvo::tool
