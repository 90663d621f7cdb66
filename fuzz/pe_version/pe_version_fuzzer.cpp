// Feeds arbitrary bytes as a Windows plug-in file to the PE version reader, and checks that a
// text it finds is no longer than what it was given could hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pe_version_reader.h"
#include "plugin_version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view image(reinterpret_cast<const char*>(data), size);
    for (const std::string_view name : {"FileVersion", "OriginalFilename"}) {
        const auto text = kvo::service::PeVersionReader::Read(image, "040904b0", name);
        // Each character of the text stands for two bytes of the image.
        if (text && text->size() * 2 > size) {
            std::abort();
        }
    }
    if (kvo::service::PluginVersion::FromImage(image).size() * 2 > size) {
        std::abort();
    }
    return 0;
}
