#include "windows_setup_programs.h"

#include <cstdint>
#include <vector>

#include "setup_payload.h"

namespace kvo::service {

WindowsSetupPrograms::WindowsSetupPrograms(const std::filesystem::path& plugin_dir,
                                           const MinisignKey& key)
    : key_(key) {
    Reload(plugin_dir);
}

void WindowsSetupPrograms::Reload(const std::filesystem::path& plugin_dir) {
    auto shelf = std::make_shared<SetupShelf::Contents>();
    shelf->Read(plugin_dir / kFolder, {kSetupProgram, kAnalysisLib, kDetectionLib});
    const auto stub = shelf->files.find(kSetupProgram);
    const auto add = [&](std::string_view name, const std::vector<std::string_view>& dlls,
                         std::uint32_t flags) {
        std::vector<PayloadFile> carried;
        for (const auto dll : dlls) {
            if (const auto found = shelf->files.find(dll); found != shelf->files.end()) {
                carried.push_back({found->first, found->second});
            }
        }
        if (carried.empty()) {
            return;
        }
        std::string program = SetupPayload::Append(stub->second, carried, flags);
        std::string signature = key_.Sign(program, name, shelf->newest);
        shelf->programs.emplace(name, SetupFile{std::move(program), std::move(signature)});
    };
    if (stub != shelf->files.end()) {
        add(kConfigurationSetup, {kAnalysisLib, kDetectionLib}, SetupPayload::kRegisters);
        add(kAnalysisSetup, {kAnalysisLib}, 0);
        add(kDetectionSetup, {kDetectionLib}, 0);
    }
    shelf_.Put(std::move(shelf));
}

std::shared_ptr<const SetupFile> WindowsSetupPrograms::Find(std::string_view name) const {
    return shelf_.Find(name);
}

std::string WindowsSetupPrograms::Version(std::string_view library) const {
    return shelf_.Version(library);
}

}  // namespace kvo::service
