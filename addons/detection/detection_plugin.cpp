// The exports of the detection plug-in. No exception may cross them: every failure becomes a
// non-zero result.
#include <kvo/plugin.h>

#include "detector.h"

KVO_FILE_VERSION("1, 0, 0, 1");

using kvo::detection::Detector;

KVO_PLUGIN_EXPORT int32_t GetConfig(void) {
    return 0;
}

KVO_PLUGIN_EXPORT int32_t SetConfig(const char* config) {
    try {
        return Detector::Instance().Configure(config) ? 0 : 1;
    } catch (...) {
        return 2;
    }
}

KVO_PLUGIN_EXPORT int32_t GetSystem(const char* /*filter*/, const char** system) {
    if (system == nullptr) {
        return 1;
    }
    try {
        *system = Detector::Instance().Detect().c_str();
        return 0;
    } catch (...) {
        return 2;
    }
}
