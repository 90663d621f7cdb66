#include "windows_setup_programs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "plugin_version.h"
#include "setup_payload.h"

namespace kvo::service {

namespace {

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::int64_t ModificationTime(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        throw std::runtime_error("Can't read the time of " + file.string());
    return info.st_mtime;
}

}  // namespace

WindowsSetupPrograms::WindowsSetupPrograms(const std::filesystem::path& plugin_dir,
                                           const MinisignKey& key)
    : key_(key) {
    Reload(plugin_dir);
}

void WindowsSetupPrograms::Reload(const std::filesystem::path& plugin_dir) {
    auto shelf = std::make_shared<Shelf>();
    const auto folder = plugin_dir / kFolder;
    // Signed as of the newest file's time, so instances given the same files serve the same
    // signatures.
    std::int64_t newest = 0;
    for (const std::string_view name : {kSetupProgram, kAnalysisLib, kDetectionLib}) {
        const auto path = folder / name;
        if (std::filesystem::is_regular_file(path)) {
            shelf->files.emplace(name, ReadFile(path));
            newest = std::max(newest, ModificationTime(path));
        }
    }
    const auto stub = shelf->files.find(kSetupProgram);
    if (stub != shelf->files.end()) {
        const auto add = [&](std::string_view name, const std::vector<std::string_view>& dlls,
                             std::uint32_t flags) {
            std::vector<PayloadFile> carried;
            for (const auto dll : dlls) {
                if (const auto found = shelf->files.find(dll); found != shelf->files.end())
                    carried.push_back({found->first, found->second});
            }
            if (carried.empty())
                return;
            std::string program = SetupPayload::Append(stub->second, carried, flags);
            std::string signature = key_.Sign(program, name, newest);
            shelf->programs.emplace(name, SetupFile{std::move(program), std::move(signature)});
        };
        add(kConfigurationSetup, {kAnalysisLib, kDetectionLib}, SetupPayload::kRegisters);
        add(kAnalysisSetup, {kAnalysisLib}, 0);
        add(kDetectionSetup, {kDetectionLib}, 0);
    }
    const std::lock_guard lock(mutex_);
    shelf_ = std::move(shelf);
}

std::shared_ptr<const WindowsSetupPrograms::Shelf> WindowsSetupPrograms::Current() const {
    const std::lock_guard lock(mutex_);
    return shelf_;
}

std::shared_ptr<const SetupFile> WindowsSetupPrograms::Find(std::string_view name) const {
    auto shelf = Current();
    const auto found = shelf->programs.find(name);
    if (found == shelf->programs.end())
        return nullptr;
    return std::shared_ptr<const SetupFile>(shelf, &found->second);
}

std::string WindowsSetupPrograms::Version(std::string_view library) const {
    const auto shelf = Current();
    const auto found = shelf->files.find(library);
    return found == shelf->files.end() ? std::string() : PluginVersion::FromImage(found->second);
}

}  // namespace kvo::service
