/* A plug-in that includes the SDK header alone, defines the detection exports and takes the
 * address of every export: compiles only when the header declares all six as the contract has
 * them. Compiled as C and as C++ (tests/sdk/CMakeLists.txt). */
#include <kvo/plugin.h>

#include <stddef.h>

KVO_PLUGIN_EXPORT int32_t SetConfig(const char* config) {
    return config == NULL;
}

KVO_PLUGIN_EXPORT int32_t GetSystem(const char* filter, const char** system) {
    *system = filter;
    return 0;
}

KvoGetConfigFunction get_config = &GetConfig;
KvoSetConfigFunction set_config = &SetConfig;
KvoGetSystemFunction get_system = &GetSystem;
KvoSetRequirementsFunction set_requirements = &SetRequirements;
KvoSetSystemFunction set_system = &SetSystem;
KvoGetTestFunction get_test = &GetTest;
