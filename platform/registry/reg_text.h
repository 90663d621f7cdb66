// The hive as .reg text, for the reg command and for tests: ImportRegText applies a .reg file
// in one atomic write (all of it or, on any error, none), ExportRegText renders a key and its
// sub-keys. Both throw std::runtime_error with a message for a person.
#pragma once

#include <string>
#include <string_view>

#include "base/windef.h"

namespace platform::registry {

void ImportRegText(std::string_view text);

// key as "HKLM\Software\Kelvora" and the other forms KeyPath::Parse reads; empty for the whole
// hive.
std::string ExportRegText(std::string_view key);

// A registry call's result code in words; a fault of the hive file names the file, e.g. "the hive
// file /home/u/.local/share/kvo/registry.reg is damaged; ... (error 1009)".
std::string DescribeError(LONG status);

}  // namespace platform::registry
