// Text values of the registry as the COM services read and write them: a key path below a root,
// a value name (empty for the default value) and UTF-8 text.
#pragma once

#include <optional>
#include <string>

#include "registry/winreg.h"

namespace platform::com {

std::optional<std::string> ReadRegistryText(HKEY root, const std::string& path,
                                            const std::string& name = "");
// Creates the key and its parents as needed.
LSTATUS WriteRegistryText(HKEY root, const std::string& path, const std::string& name,
                          const std::string& text);
// True when the key exists and has no subkeys.
bool RegistryKeyIsEmpty(HKEY root, const std::string& path);

}  // namespace platform::com
