/* A stand-in plug-in file for the service tests: a real shared library with a version stamp. */
#include <kvo/plugin.h>

KVO_FILE_VERSION(KVO_FIXTURE_VERSION);

KVO_PLUGIN_EXPORT int32_t SetConfig(const char* config) {
    return config ? 0 : 1;
}
