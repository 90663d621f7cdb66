#include "detector.h"

#include <sodium.h>

#include <stdexcept>

#include "records/record_writer.h"
#include "sources/machine_facts.h"

namespace kvo::detection {

namespace {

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
    // Overwrites the previous text, so pointers into it from an earlier call must no longer be
    // used.
    text_ = RecordWriter::Write(GatherMachine(root_, *salt_));
    return text_;
}

}  // namespace kvo::detection
