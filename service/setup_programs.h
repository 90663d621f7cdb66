// The setup programs the service hands out under "setup_url": `#!/bin/sh` scripts that carry
// the plug-in files inside themselves (base64 after a marker line), each with its minisign
// signature, so the one signature covers everything that runs. The configuration setup installs
// both plug-ins and records the installation in the registry through `kvo reg add`; each plug-in
// setup replaces its one file. Files are replaced by a rename, so a setup killed half-way leaves
// the old plug-in in place. Reload() reads the plug-ins again (SIGHUP), while requests being
// answered keep the programs they found.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "minisign_key.h"
#include "setup_shelf.h"

namespace kvo::service {

class SetupPrograms {
  public:
    static constexpr std::string_view kConfigurationSetup = "configuration-setup.sh";
    static constexpr std::string_view kAnalysisSetup = "analysis-setup.sh";
    static constexpr std::string_view kDetectionSetup = "detection-setup.sh";
    static constexpr std::string_view kAnalysisLib = "libkvo_analysis.so";
    static constexpr std::string_view kDetectionLib = "libkvo_detection.so";

    // Reads both plug-ins from `plugin_dir`; a missing plug-in is left out of the configuration
    // setup, gets no setup of its own and has an empty version. `key` must outlive this object.
    SetupPrograms(const std::filesystem::path& plugin_dir, const MinisignKey& key);
    SetupPrograms(const SetupPrograms&) = delete;
    SetupPrograms& operator=(const SetupPrograms&) = delete;

    // Builds every program again from the plug-ins now in `plugin_dir` and serves those from
    // then on. Safe while other threads call Find and Version.
    void Reload(const std::filesystem::path& plugin_dir);

    // The program named `name`, or null; it stays valid after a reload.
    std::shared_ptr<const SetupFile> Find(std::string_view name) const;
    // The plug-in's version in dotted form, empty when it is missing or unstamped.
    std::string Version(std::string_view library) const;

  private:
    const MinisignKey& key_;
    SetupShelf shelf_;
};

}  // namespace kvo::service
