/* A detection plug-in whose GetSystem hands its text back through the wrong pointer type: the
 * SDK header's declaration must make this fail to compile, as C and as C++. */
#include <kvo/plugin.h>

KVO_PLUGIN_EXPORT int32_t GetSystem(const char* filter, char** system) {
    *system = (char*)filter;
    return 0;
}
