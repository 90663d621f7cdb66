// Reads one text value of the installation registry the way the control always has: type REG_SZ
// or REG_EXPAND_SZ (taken literally, nothing expanded), a NUL as the last byte of the data, the
// text up to its first NUL. Anything else counts as no value.
//     std::optional<std::string> host = kvo::ReadRegistryText(key, "ConfigHost");
#pragma once

#include <optional>
#include <string>

#include "registry/winreg.h"

namespace kvo {

// The registry key of the installation under HKEY_LOCAL_MACHINE.
inline constexpr const char* kInstallationKey = "software\\Kelvora";
// The installation lives in the machine's own registry view: on 64-bit Windows the 64-bit one,
// which a 32-bit control reaches only by naming it, so both controls read the values that the
// setup program, an installer or an administrator at either prompt wrote.
inline constexpr REGSAM kInstallationAccess = KEY_READ | KEY_WOW64_64KEY;

std::optional<std::string> ReadRegistryText(HKEY key, const char* name);

// The root of the installation start-up uses: HKEY_LOCAL_MACHINE, or on Windows
// HKEY_CURRENT_USER when only the user's key there holds a readable "AppDir" and "LibDir" (a
// setup program run without elevation installs for its user alone).
HKEY InstallationRoot();

// Opens kInstallationKey for reading, reads the value and closes the key again: the machine's
// value, else on Windows the user's.
std::optional<std::string> ReadInstallationText(const char* name);

}  // namespace kvo
