// The setup programs Windows clients get under "/windows/setup": kvo-setup.exe (built by the
// Windows build) with the plug-in DLLs appended (setup_payload.h). They are made from the
// "windows" folder of the plug-in folder: kvo-setup.exe, libkvo_analysis.dll and
// libkvo_detection.dll. Without kvo-setup.exe, or without any DLL, there is no program, and the
// configuration document still names the DLLs and their versions.
#pragma once

#include "setup_builder.h"

namespace kvo::service {

class WindowsSetupBuilder : public SetupBuilder {
  public:
    static constexpr std::string_view kSetupProgram = "kvo-setup.exe";
    static constexpr SetupNames kNames{
        .folder = "windows",
        .configuration_setup = "configuration-setup.exe",
        .analysis_setup = "analysis-setup.exe",
        .detection_setup = "detection-setup.exe",
        .analysis_lib = "libkvo_analysis.dll",
        .detection_lib = "libkvo_detection.dll",
    };

    const SetupNames& Names() const override { return kNames; }
    std::vector<std::string_view> Files() const override;
    std::optional<std::string> Build(const SetupShelf::Contents& contents,
                                     const std::vector<std::string_view>& plugins,
                                     bool registers) const override;
};

}  // namespace kvo::service
