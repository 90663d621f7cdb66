// The steps both plug-in loaders take alike: opening the library file, calling an export that
// answers with text, and reporting a failure. Each loader keeps its own messages and passes them
// in.
//     module_ = kvo::plugin_loading::LoadModule(path);
//     std::string text = kvo::plugin_loading::CallForText(address, input, missing, refused);
#pragma once

#include <string>

#include "base/windef.h"
#include "dl/libloaderapi.h"

namespace kvo::plugin_loading {

// Logs the message at ERR and raises it as kvo::Error.
[[noreturn]] void Fail(const std::string& message);

// Loads the library at path, tracing the attempt; one that does not load is logged and raised.
HMODULE LoadModule(const std::string& path);

// Calls an export of the (input, &output) shape (GetSystem, GetTest) and copies its answer. A
// missing export fails with missing, a non-zero result with refused.
std::string CallForText(FARPROC address, const std::string& input, const char* missing,
                        const char* refused);

}  // namespace kvo::plugin_loading
