#include "plugins/plugin_loading.h"

#include "base/utf8_calls.h"
#include "foundation/error.h"
#include "foundation/log.h"
#include "foundation/portable.h"
#include "kvo/plugin.h"

namespace kvo::plugin_loading {

void Fail(const std::string& message) {
    KVO_LOG(logging::kErr) << message;
    throw Error(message);
}

HMODULE LoadModule(const std::string& path) {
    KVO_LOG(logging::kTrace) << "Loading library: " << path;
    HMODULE module = LoadLibraryUtf8(path.c_str());
    if (module == nullptr) {
        KVO_LOG(logging::kErr) << "Library " << path << " didn't load.";
        throw Error("Couldn't load library");
    }
    return module;
}

std::string CallForText(FARPROC address, const std::string& input, const char* missing,
                        const char* refused) {
    if (address == nullptr) {
        Fail(missing);
    }
    // GetSystem and GetTest share this signature.
    auto call = ExportAs<KvoGetSystemFunction>(address);
    const char* answer = nullptr;
    if (call(input.c_str(), &answer) != 0) {
        Fail(refused);
    }
    // The answer is copied and its buffer is not freed here. An export that returns zero but
    // leaves the pointer null gives an empty string.
    return answer == nullptr ? std::string() : std::string(answer);
}

}  // namespace kvo::plugin_loading
