// Installs the plug-in DLLs a Windows setup program carries: each is written beside its place
// under a temporary name, flushed and renamed over the old file, so a setup ended half-way
// leaves the old plug-in loadable. The configuration setup also records the installation under
// HKLM\software\Kelvora: "AppDir" and "LibDir" (kept when they are there already) and the
// computer's "run" identifier (made once, kept afterwards). Run without elevation, it installs
// for its user alone: HKCU\software\Kelvora and the user's local application data. The 64-bit
// build writes its DLLs into the folder x64 below "LibDir", where the 64-bit control loads them.
#pragma once

#include <string>

#include "setup_payload.h"

namespace kvo::setup {

class SetupInstaller {
  public:
    // Raises a std::runtime_error naming what failed.
    static void Install(const SetupPayload& payload);

  private:
    // The folders to install into; the configuration setup makes them.
    static std::string LibraryFolder(bool registers);
    static void WriteBeside(const std::string& folder, const PayloadFile& file);
    static void Register(const std::string& app_dir, const std::string& lib_dir);
};

}  // namespace kvo::setup
