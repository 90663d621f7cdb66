#include "detector.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

#include "cpu_source.h"
#include "disk_source.h"
#include "dmi_source.h"
#include "gpu_source.h"
#include "memory_source.h"
#include "network_source.h"
#include "os_source.h"
#include "record_writer.h"
#include "software_source.h"
#include "sound_source.h"
#include "usb_source.h"

namespace kvo::detection {

namespace {

constexpr std::array<Source, 10> kSources = {
    GatherCpu, GatherMemory, GatherOs,  GatherDisk,    GatherDmi,
    GatherGpu, GatherSound,  GatherUsb, GatherNetwork, GatherSoftware,
};

Detector* instance = nullptr;

}  // namespace

Detector& Detector::Instance() {
    if (instance == nullptr) {
        instance = new Detector();
    }
    return *instance;
}

void Detector::ResetForTesting() {
    delete instance;
    instance = nullptr;
}

bool Detector::Configure(const char* config) {
    std::optional<DetectionConfig> parsed = DetectionConfig::Parse(config);
    if (!parsed || sodium_init() < 0) {
        return false;
    }
    root_ = parsed->Root();
    salt_ = DetectionConfig::Salt();
    return true;
}

const std::string& Detector::Detect() {
    if (!salt_) {
        if (sodium_init() < 0) {
            throw std::runtime_error("libsodium cannot start");
        }
        salt_ = DetectionConfig::Salt();
    }
    FileReader files(root_);
    PciIds pci_ids(files);
    IdentityHasher hasher(*salt_);
    SourceContext context{files, pci_ids, hasher};
    Facts facts;
    for (Source source : kSources) {
        source(context, facts);
    }
    text_ = RecordWriter::Write(facts);
    return text_;
}

}  // namespace kvo::detection
