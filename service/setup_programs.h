// The setup programs the service hands out for one platform, each with its minisign signature
// over the whole file, so the one signature covers everything that runs. The configuration setup
// installs every plug-in present and records the installation; each plug-in setup replaces its
// one file and exists only while its plug-in does. The builder (ShellSetupBuilder,
// WindowsSetupBuilder) makes the programs; Reload() reads the plug-ins again (SIGHUP), while
// requests being answered keep the programs they found.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "minisign_key.h"
#include "setup_builder.h"
#include "setup_shelf.h"

namespace kvo::service {

class SetupPrograms {
  public:
    // Reads the builder's files from `plugin_dir` (or its builder's folder there); a missing
    // plug-in gets no setup of its own and has an empty version. `key` must outlive this object.
    SetupPrograms(std::unique_ptr<const SetupBuilder> builder,
                  const std::filesystem::path& plugin_dir, const MinisignKey& key);
    SetupPrograms(const SetupPrograms&) = delete;
    SetupPrograms& operator=(const SetupPrograms&) = delete;

    const SetupNames& Names() const { return builder_->Names(); }

    // Builds every program again from the files now in `plugin_dir` and serves those from then
    // on. Safe while other threads call Find and Version.
    void Reload(const std::filesystem::path& plugin_dir);

    // The program named `name`, or null; it stays valid after a reload.
    std::shared_ptr<const SetupFile> Find(std::string_view name) const;
    // The plug-in's version stamp in dotted form, empty when it is missing or unstamped.
    std::string Version(std::string_view library) const;

  private:
    void Add(SetupShelf::Contents& contents, std::string_view name,
             const std::vector<std::string_view>& plugins, bool registers) const;

    std::unique_ptr<const SetupBuilder> builder_;
    const MinisignKey& key_;
    SetupShelf shelf_;
};

}  // namespace kvo::service
