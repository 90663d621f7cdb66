/*
 * kvo plug-in SDK: the exports a detection or analysis plug-in offers the control, and the macro
 * that stamps a plug-in file with its version.
 *
 * A plug-in is a shared library. The control loads it with dlopen, finds its exports by name and
 * calls them one at a time, on one thread:
 *   1. once per process: SetConfig with the configuration document;
 *   2. detection plug-in: GetSystem for every system request;
 *   3. analysis plug-in, for every test request: SetRequirements, SetSystem, GetTest.
 * Every export returns 0 for success and anything else for failure. Input texts are
 * NUL-terminated byte strings that belong to the control and are valid only during the call.
 * A text handed back through a result pointer belongs to the plug-in: it must stay valid until
 * the call returns (the control copies it at once and never frees or changes it); a pointer left
 * null with result 0 counts as the empty text.
 *
 * Formats: the configuration document is an XML "config" element holding one "item" element per
 * setting (attribute "id" the key, content the value). The detection text is one record per line
 * (CR or LF ends a line), each of exactly 8 TAB-separated fields:
 *     id, group, name, index, score, aux, value, detail
 * The test results document is an XML declaration followed by "tests" holding one "test" (see the
 * SDK documentation for its elements and for the requirements document the web service serves).
 */
#ifndef KVO_PLUGIN_H
#define KVO_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
#define KVO_PLUGIN_EXTERN_C extern "C"
#else
#define KVO_PLUGIN_EXTERN_C
#endif

/* Marks a function as one of the plug-in's exports: C linkage, visible from the library (a DLL's
 * export by its plain name on Windows, where a VERSIONINFO resource carries the file version). */
#if defined(_WIN32)
#define KVO_PLUGIN_EXPORT KVO_PLUGIN_EXTERN_C __declspec(dllexport)
#else
#define KVO_PLUGIN_EXPORT KVO_PLUGIN_EXTERN_C __attribute__((visibility("default")))
#endif

/* Both plug-ins. Looked up, never called; may be absent. */
typedef int32_t (*KvoGetConfigFunction)(void);
/* Both plug-ins: the configuration document of the session. */
typedef int32_t (*KvoSetConfigFunction)(const char* config);
/* Detection: the page's filter text; *system receives the detection text. */
typedef int32_t (*KvoGetSystemFunction)(const char* filter, const char** system);
/* Analysis: an XML declaration followed by the test's requirements from the web service. */
typedef int32_t (*KvoSetRequirementsFunction)(const char* requirements);
/* Analysis: an XML declaration followed by the system document ("groups" of "group" records). */
typedef int32_t (*KvoSetSystemFunction)(const char* system);
/* Analysis: the page's test request; *results receives the test results document. */
typedef int32_t (*KvoGetTestFunction)(const char* request, const char** results);

/* The exports themselves, so the compiler holds a plug-in's definitions to the contract. A
 * plug-in defines those of its kind (GetConfig may be left out); the rest stay declared only. */
KVO_PLUGIN_EXPORT int32_t GetConfig(void);
KVO_PLUGIN_EXPORT int32_t SetConfig(const char* config);
KVO_PLUGIN_EXPORT int32_t GetSystem(const char* filter, const char** system);
KVO_PLUGIN_EXPORT int32_t SetRequirements(const char* requirements);
KVO_PLUGIN_EXPORT int32_t SetSystem(const char* system);
KVO_PLUGIN_EXPORT int32_t GetTest(const char* request, const char** results);

/*
 * Stamps the file's version, e.g. KVO_FILE_VERSION("1, 0, 2, 7"), once in one source file of the
 * plug-in. It lands in the ELF section ".kvo_version" as the line
 *     StringFileInfo\040904b0\FileVersion=1, 0, 2, 7
 * which the control reads from the file without loading it ("kvo version FILE" prints it).
 * Numbers may be joined by "," or "."; blanks are ignored.
 *
 * The section may hold more "path=value" entries (CR, LF or NUL ends each), for example
 * "StringFileInfo\040904b0\ProductName=..."; the first entry of a path counts. A finished
 * library can be stamped without rebuilding it:
 *     objcopy --add-section .kvo_version=stamp.txt plugin.so stamped.so
 */
#define KVO_FILE_VERSION(version)                                                          \
    __attribute__((section(".kvo_version"), used)) static const char kvo_file_version_[] = \
        "StringFileInfo\\040904b0\\FileVersion=" version "\n"

#endif /* KVO_PLUGIN_H */
