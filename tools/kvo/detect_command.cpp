// kvo detect [PLUGIN]: loads a detection plug-in (by default libkvo_detection.so in the lib
// folder beside this program's bin folder), configures it with the --param settings as
// configuration items and prints the detection text it reports.
#include <unistd.h>

#include <array>
#include <iostream>
#include <stdexcept>
#include <string>

#include "command.h"
#include "dl/libloaderapi.h"
#include "foundation/text_escape.h"
#include "kvo/plugin.h"

namespace kvo::tool {

namespace {

std::string DefaultPlugin() {
    std::array<char, 4096> self{};
    ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0) {
        throw std::runtime_error("cannot find the kvo program's folder; name the PLUGIN");
    }
    std::string program(self.data(), static_cast<std::size_t>(length));
    return program.substr(0, program.rfind('/')) + "/../lib/libkvo_detection.so";
}

// The configuration document the control hands its plug-ins, one item per setting.
std::string ConfigDocument(const Options& options) {
    std::string config = "<?xml version=\"1.0\"?><config>";
    for (const auto& [key, value] : options.params) {
        config += "<item id=\"";
        AppendXmlAttribute(config, key, '"');
        config += "\">";
        AppendXmlText(config, value);
        config += "</item>";
    }
    return config + "</config>\n";
}

template <typename Function>
Function Export(HMODULE module, const char* name) {
    FARPROC address = GetProcAddress(module, name);
    if (address == nullptr) {
        throw std::runtime_error(std::string("the plug-in lacks ") + name);
    }
    return reinterpret_cast<Function>(address);
}

int RunDetect(const Arguments& args, const Options& options) {
    if (args.size() > 1) {
        throw UsageError("detect takes at most one PLUGIN");
    }
    std::string path = args.empty() ? DefaultPlugin() : args[0];
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        throw std::runtime_error("cannot load " + path);
    }
    auto set_config = Export<KvoSetConfigFunction>(module, "SetConfig");
    auto get_system = Export<KvoGetSystemFunction>(module, "GetSystem");
    if (int code = set_config(ConfigDocument(options).c_str()); code != 0) {
        throw std::runtime_error("the plug-in refused the configuration (" + std::to_string(code) +
                                 ")");
    }
    const char* text = nullptr;
    if (int code = get_system("", &text); code != 0) {
        throw std::runtime_error("the plug-in failed to detect (" + std::to_string(code) + ")");
    }
    std::cout << (text == nullptr ? "" : text) << std::flush;
    // The plug-in stays loaded until the process ends, as in the control.
    return 0;
}

const CommandRegistration registration({
    "detect",
    "detect [PLUGIN]",
    "print what a detection plug-in reports (--param NAME=VALUE become its settings)",
    RunDetect,
});

}  // namespace

}  // namespace kvo::tool
