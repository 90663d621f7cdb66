/*
 * Loads plug-ins by path, finds the installed ones and writes settings as their XML configuration.
 */
#include "loaded_module.h"

#include <dlfcn.h>

#include <stdexcept>

#include "base/install_layout.h"
#include "text_escape.h"

namespace kvo::tool {

HMODULE LoadModule(const std::string& path) {
    // Clears an error left by an earlier loader call, so a reason read below belongs to this load.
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

std::string InstalledPlugin(const char* file_name) {
    return (platform::LibraryDir() / file_name).string();
}

std::string PluginConfigDocument(const std::vector<std::pair<std::string, std::string>>& settings) {
    std::string config = "<?xml version=\"1.0\"?><config>";
    // Order is kept and a repeated name gets an item each time; the key is escaped for its double
    // quotes, the value for element text.
    for (const auto& [key, value] : settings) {
        config += "<item id=\"";
        AppendXmlAttribute(config, key, '"');
        config += "\">";
        AppendXmlText(config, value);
        config += "</item>";
    }
    return config + "</config>\n";
}

}  // namespace kvo::tool
