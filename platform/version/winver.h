// File version resources in the Windows shape. A file's version block is the ELF section
// ".kvo_version": UTF-8 lines "path=value" (CR, LF or NUL ends a line), path being the
// VerQueryValueA sub-block without its leading backslash, for example
//     StringFileInfo\040904b0\FileVersion=1, 0, 2, 7
// The file is read with plain reads, never loaded. A damaged file simply has no version block.
//     DWORD size = GetFileVersionInfoSizeA(path, nullptr);
//     GetFileVersionInfoA(path, 0, size, block);
//     VerQueryValueA(block, "\\StringFileInfo\\040904b0\\FileVersion", &text, &length);
#pragma once

#include "base/windef.h"

using PUINT = UINT*;

extern "C" {

// The size of the file's version block; 0 when it has none.
DWORD GetFileVersionInfoSizeA(LPCSTR filename, LPDWORD handle);
// Fills data with the version block; FALSE when the file has none or len is too small.
BOOL GetFileVersionInfoA(LPCSTR filename, DWORD handle, DWORD len, LPVOID data);
// Finds a string value by sub-block path ("\\StringFileInfo\\040904b0\\FileVersion", matched
// without regard to case). *buffer points into block at the NUL-terminated text, *len is its
// length in characters including the NUL. The first entry with the path wins.
BOOL VerQueryValueA(LPCVOID block, LPCSTR sub_block, LPVOID* buffer, PUINT len);
}
