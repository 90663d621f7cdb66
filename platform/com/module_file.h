// The file a piece of code was loaded from, for a module that needs its own path (to register
// itself and to read its embedded type library), as GetModuleFileName gives it on Windows.
#pragma once

#include <string>

namespace platform::com {

// The full path of the executable or shared library that holds address; empty when unknown.
std::string ModuleFileName(const void* address);

}  // namespace platform::com
