#include "setup_programs.h"

#include <utility>
#include <vector>

namespace kvo::service {

SetupPrograms::SetupPrograms(std::unique_ptr<const SetupBuilder> builder,
                             const std::filesystem::path& plugin_dir, const MinisignKey& key)
    : builder_(std::move(builder)), key_(key) {
    Reload(plugin_dir);
}

void SetupPrograms::Reload(const std::filesystem::path& plugin_dir) {
    const SetupNames& names = Names();
    auto shelf = std::make_shared<SetupShelf::Contents>();
    shelf->Read(plugin_dir / names.folder, builder_->Files());
    std::vector<std::string_view> present;
    for (const auto library : {names.analysis_lib, names.detection_lib}) {
        if (shelf->files.contains(library)) {
            present.push_back(library);
        }
    }
    Add(*shelf, names.configuration_setup, present, true);
    for (const auto& [library, setup] : {std::pair{names.analysis_lib, names.analysis_setup},
                                         std::pair{names.detection_lib, names.detection_setup}}) {
        if (shelf->files.contains(library)) {
            Add(*shelf, setup, {library}, false);
        }
    }
    shelf_.Put(std::move(shelf));
}

void SetupPrograms::Add(SetupShelf::Contents& contents, std::string_view name,
                        const std::vector<std::string_view>& plugins, bool registers) const {
    std::optional<std::string> program = builder_->Build(contents, plugins, registers);
    if (program) {
        std::string signature = key_.Sign(*program, name, contents.newest);
        contents.programs.emplace(name, SetupFile{std::move(*program), std::move(signature)});
    }
}

std::shared_ptr<const SetupFile> SetupPrograms::Find(std::string_view name) const {
    return shelf_.Find(name);
}

std::string SetupPrograms::Version(std::string_view library) const {
    return shelf_.Version(library);
}

}  // namespace kvo::service
