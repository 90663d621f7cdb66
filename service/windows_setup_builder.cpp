#include "windows_setup_builder.h"

#include "setup_payload.h"

namespace kvo::service {

std::vector<std::string_view> WindowsSetupBuilder::Files() const {
    return {kSetupProgram, Names().analysis_lib, Names().detection_lib};
}

std::optional<std::string> WindowsSetupBuilder::Build(const SetupShelf::Contents& contents,
                                                      const std::vector<std::string_view>& plugins,
                                                      bool registers) const {
    const auto stub = contents.files.find(kSetupProgram);
    if (stub == contents.files.end() || plugins.empty()) {
        return std::nullopt;
    }
    std::vector<PayloadFile> carried;
    for (const auto dll : plugins) {
        const auto found = contents.files.find(dll);
        carried.push_back({found->first, found->second});
    }
    return SetupPayload::Append(stub->second, carried,
                                registers ? SetupPayload::kRegisters : std::uint32_t{0});
}

}  // namespace kvo::service
