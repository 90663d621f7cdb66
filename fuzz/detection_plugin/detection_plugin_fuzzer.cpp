// Writes the input, cut at NUL bytes, into the files the detection plug-in parses in a fake tree,
// then detects. Garbled files may only leave values out: an exception escaping Detect (which
// would fail the whole report) or a memory fault is a finding.
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "detector.h"

namespace {

namespace fs = std::filesystem;

constexpr std::array<const char*, 14> kFiles = {
    "proc/cpuinfo",
    "proc/meminfo",
    "etc/os-release",
    "proc/self/mounts",
    "proc/asound/cards",
    "proc/asound/card0/codec#0",
    "usr/share/misc/pci.ids",
    "var/lib/dpkg/status",
    "sys/class/drm/card0-DP-1/modes",
    "sys/class/drm/card0/device/uevent",
    "sys/bus/pci/devices/0000:00:02.0/vendor",
    "sys/bus/usb/devices/usb1/version",
    "sys/devices/system/cpu/online",
    "opt/firefox/application.ini",
};

const fs::path& Root() {
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "kvo-detection-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        fs::path made(pattern);
        for (const char* file : kFiles) {
            fs::create_directories((made / file).parent_path());
        }
        // Fixed parts of the tree, so that the parsers of the files above are reached.
        std::ofstream(made / "sys/bus/pci/devices/0000:00:02.0/class") << "0x030000\n";
        std::ofstream(made / "sys/bus/pci/devices/0000:00:02.0/device") << "0x3e92\n";
        std::ofstream(made / "sys/class/drm/card0-DP-1/status") << "connected\n";
        fs::create_directories(made / "sys/block/sda/device");
        fs::create_directories(made / "sys/block/sda/sda1");
        std::ofstream(made / "sys/block/sda/size") << "1000\n";
        return made;
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& root = Root();
    std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    for (const char* file : kFiles) {
        std::size_t end = std::min(input.find('\0', start), input.size());
        std::ofstream(root / file, std::ios::binary | std::ios::trunc)
            << input.substr(std::min(start, input.size()), end - std::min(start, input.size()));
        start = end + 1;
    }
    kvo::detection::Detector& detector = kvo::detection::Detector::Instance();
    std::string config =
        "<config><item id=\"detection_root\">" + root.string() + "</item></config>";
    if (!detector.Configure(config.c_str())) {
        std::abort();
    }
    detector.Detect();
    return 0;
}
