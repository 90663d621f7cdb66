// The setup programs Windows clients get under "/windows/setup": kvo-setup.exe (built by the
// Windows build) with the plug-in DLLs appended (setup_payload.h). They are made from the
// "windows" folder of the plug-in folder: kvo-setup.exe, libkvo_analysis.dll and
// libkvo_detection.dll. The 64-bit control's are made the same way from its own builds of the
// three in "windows/x64", and served under "/windows/x64/setup". Without kvo-setup.exe, or
// without any DLL, there is no program, and the configuration document still names the DLLs and
// their versions.
#pragma once

#include "setup_builder.h"

namespace kvo::service {

class WindowsSetupBuilder : public SetupBuilder {
  public:
    enum class Arch { kX86, kX64 };

    static constexpr std::string_view kSetupProgram = "kvo-setup.exe";
    static constexpr SetupNames kNames{
        .folder = "windows",
        .configuration_setup = "configuration-setup.exe",
        .analysis_setup = "analysis-setup.exe",
        .detection_setup = "detection-setup.exe",
        .analysis_lib = "libkvo_analysis.dll",
        .detection_lib = "libkvo_detection.dll",
    };

    static constexpr SetupNames kX64Names{
        .folder = "windows/x64",
        .configuration_setup = kNames.configuration_setup,
        .analysis_setup = kNames.analysis_setup,
        .detection_setup = kNames.detection_setup,
        .analysis_lib = kNames.analysis_lib,
        .detection_lib = kNames.detection_lib,
    };

    explicit WindowsSetupBuilder(Arch arch = Arch::kX86) : arch_(arch) {}

    const SetupNames& Names() const override { return arch_ == Arch::kX64 ? kX64Names : kNames; }
    std::vector<std::string_view> Files() const override;
    std::optional<std::string> Build(const SetupShelf::Contents& contents,
                                     const std::vector<std::string_view>& plugins,
                                     bool registers) const override;

  private:
    Arch arch_;
};

}  // namespace kvo::service
