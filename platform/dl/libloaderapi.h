// Dynamic libraries in the Windows shape: LoadLibraryA opens a shared library with dlopen
// (RTLD_NOW | RTLD_LOCAL), GetProcAddress finds an export, FreeLibrary closes it. A backslash in
// a path counts as a directory separator, so "lib_dir\\file.so" works as on Windows.
#pragma once

#include "base/windef.h"

// Windows declares it returning INT_PTR; the void form is the one compilers let callers cast to
// the export's real type without a warning.
using FARPROC = void (*)();

extern "C" {

// Null when the file cannot be loaded.
HMODULE LoadLibraryA(LPCSTR file);
// Null when the module lacks the export (or either argument is null).
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
}
