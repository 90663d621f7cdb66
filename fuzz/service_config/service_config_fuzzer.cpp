// kvo-service's configuration file on arbitrary bytes: it is read as `--config FILE` is, and
// what it sets reads back the same through the text a reload compares (each option's show).
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "service_options.h"

namespace {

// One file, written again for each input; removed with its folder at exit.
const std::string& ConfigFile() {
    static const struct Folder {
        Folder() : path((std::filesystem::temp_directory_path() / "kvo-fuzz-XXXXXX").string()) {
            if (mkdtemp(path.data()) == nullptr) {
                std::abort();
            }
        }
        ~Folder() { std::filesystem::remove_all(path); }
        std::string path;
    } folder;
    static const std::string file = folder.path + "/kvo-service.conf";
    return file;
}

void ExpectShownValuesReadBack(const kvo::service::ServiceOptions& options) {
    for (const kvo::service::OptionSpec& spec : kvo::service::ServiceOptions::Table()) {
        const std::string shown = spec.show(options);
        if (shown.empty()) {
            continue;
        }
        kvo::service::ServiceOptions again;
        spec.set(again, shown);  // throws, and so fails, when the shown text is refused
        if (spec.show(again) != shown) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& file = ConfigFile();
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    try {
        ExpectShownValuesReadBack(kvo::service::ServiceOptions::Parse({"--config", file}));
    } catch (const std::invalid_argument&) {
        // a malformed file is refused with its line's number
    }
    return 0;
}
