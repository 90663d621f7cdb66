// The setup programs the service hands Windows clients under "/windows/setup": kvo-setup.exe
// (built by the Windows build) with the plug-in DLLs appended (setup_payload.h), each with its
// minisign signature over the whole file, as the Linux programs have. They come from the
// "windows" folder of the plug-in folder: kvo-setup.exe, libkvo_analysis.dll and
// libkvo_detection.dll. The configuration setup carries both DLLs and records the installation;
// each plug-in setup carries its one DLL. Without kvo-setup.exe there are no programs, and the
// configuration document still names the DLLs and their versions.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "minisign_key.h"
#include "setup_shelf.h"

namespace kvo::service {

class WindowsSetupPrograms {
  public:
    static constexpr std::string_view kFolder = "windows";
    static constexpr std::string_view kSetupProgram = "kvo-setup.exe";
    static constexpr std::string_view kConfigurationSetup = "configuration-setup.exe";
    static constexpr std::string_view kAnalysisSetup = "analysis-setup.exe";
    static constexpr std::string_view kDetectionSetup = "detection-setup.exe";
    static constexpr std::string_view kAnalysisLib = "libkvo_analysis.dll";
    static constexpr std::string_view kDetectionLib = "libkvo_detection.dll";

    // Reads the Windows files from `plugin_dir`/windows. `key` must outlive this object.
    WindowsSetupPrograms(const std::filesystem::path& plugin_dir, const MinisignKey& key);
    WindowsSetupPrograms(const WindowsSetupPrograms&) = delete;
    WindowsSetupPrograms& operator=(const WindowsSetupPrograms&) = delete;

    // Builds every program again from the files now there; safe beside Find and Version.
    void Reload(const std::filesystem::path& plugin_dir);

    // The program named `name`, or null; it stays valid after a reload.
    std::shared_ptr<const SetupFile> Find(std::string_view name) const;
    // The DLL's version from its VERSIONINFO, dotted; empty when it is missing or unstamped.
    std::string Version(std::string_view library) const;

  private:
    const MinisignKey& key_;
    SetupShelf shelf_;
};

}  // namespace kvo::service
