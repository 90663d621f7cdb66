// The exports of the analysis plug-in. No exception may cross them: every failure becomes a
// non-zero result.
#include <kvo/plugin.h>

#include "analyzer.h"

KVO_FILE_VERSION("1, 0, 0, 1");

using kvo::analysis::Analyzer;

KVO_PLUGIN_EXPORT int32_t GetConfig(void) {
    return 0;
}

// Nothing in the configuration changes how requirements are judged.
KVO_PLUGIN_EXPORT int32_t SetConfig(const char* config) {
    return config == nullptr ? 1 : 0;
}

KVO_PLUGIN_EXPORT int32_t SetRequirements(const char* requirements) {
    try {
        return Analyzer::Instance().SetRequirements(requirements) ? 0 : 1;
    } catch (...) {
        return 2;
    }
}

KVO_PLUGIN_EXPORT int32_t SetSystem(const char* system) {
    try {
        return Analyzer::Instance().SetSystem(system) ? 0 : 1;
    } catch (...) {
        return 2;
    }
}

KVO_PLUGIN_EXPORT int32_t GetTest(const char* request, const char** results) {
    if (results == nullptr) {
        return 1;
    }
    try {
        const std::string* document = Analyzer::Instance().GetTest(request);
        if (document == nullptr) {
            return 1;
        }
        *results = document->c_str();
        return 0;
    } catch (...) {
        return 2;
    }
}
