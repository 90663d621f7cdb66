// The plug-in version checks: the "FileVersion" a plug-in file carries, and how two version texts
// (decimal numbers joined by ".") compare.
//     if (!kvo::IsLibraryCurrent(path, required)) { ...run the setup program... }
#pragma once

#include <string>

namespace kvo {

// "1, 0, 2, 7" in the file's version block becomes "1.0.2.7"; empty when the file has none.
// Never raises.
std::string GetFileVersion(const std::string& path);

// +1 when installed is older than required, -1 when newer, 0 when they count as equal. A piece
// that is not an unsigned 32-bit decimal number ends the comparison as equal (logged at ERR).
int CompareVersions(const std::string& installed, const std::string& required);

// True when the file's version is at least the required one.
bool IsLibraryCurrent(const std::string& path, const std::string& required);

}  // namespace kvo
