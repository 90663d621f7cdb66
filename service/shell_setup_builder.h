// The Linux setup programs: `#!/bin/sh` scripts that carry the plug-in files inside themselves
// (base64 after a marker line). Each replaces its files by a rename, so a setup killed half-way
// leaves the old plug-in in place; the configuration setup also records the installation in the
// registry through `kvo reg add`. The plug-ins are read from the plug-in folder itself.
#pragma once

#include "setup_builder.h"

namespace kvo::service {

class ShellSetupBuilder : public SetupBuilder {
  public:
    static constexpr SetupNames kNames{
        .folder = "",
        .configuration_setup = "configuration-setup.sh",
        .analysis_setup = "analysis-setup.sh",
        .detection_setup = "detection-setup.sh",
        .analysis_lib = "libkvo_analysis.so",
        .detection_lib = "libkvo_detection.so",
    };

    ShellSetupBuilder();

    const SetupNames& Names() const override { return kNames; }
    std::vector<std::string_view> Files() const override;
    std::optional<std::string> Build(const SetupShelf::Contents& contents,
                                     const std::vector<std::string_view>& plugins,
                                     bool registers) const override;
};

}  // namespace kvo::service
