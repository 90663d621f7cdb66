// Debugger output. OutputDebugStringA hands each string to the listeners of this process and to a
// listener socket under the prefix (kvo debugview) when one is listening; otherwise it is dropped.
#pragma once

#include <functional>

#include "base/windef.h"

extern "C" void OutputDebugStringA(LPCSTR text);

namespace platform::debug {

using Listener = std::function<void(const char* text)>;

// Returns a handle for RemoveListener. Listeners run on the thread that writes the string.
int AddListener(Listener listener);
void RemoveListener(int handle);

}  // namespace platform::debug
