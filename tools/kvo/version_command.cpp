// kvo version FILE: prints a plug-in file's version as the control reads it ("1.0.0.1"); with
// --all, every entry of the version block it carries, one "path=value" a line. The file is read,
// never loaded.
#include <filesystem>
#include <iostream>
#include <string_view>

#include "command.h"
#include "session/library_version.h"
#include "version/elf_section.h"

namespace kvo::tool {

namespace {

// 64 KiB, the size limit handed to the section reader.
constexpr std::size_t kMaxVersionSection = std::size_t{64} << 10;

int PrintStamp(const std::string& file) {
    auto section = platform::elf::ReadSection(file, ".kvo_version", kMaxVersionSection);
    bool printed = false;
    std::string_view text = section ? std::string_view(*section) : std::string_view();
    while (!text.empty()) {
        std::size_t end = text.find_first_of(std::string_view("\n\r\0", 3));
        std::string_view entry = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (entry.find('=') != std::string_view::npos) {
            std::cout << entry << "\n";
            printed = true;
        }
    }
    if (!printed) {
        std::cerr << "kvo version: " << file << " carries no version stamp\n";
        return 1;
    }
    return 0;
}

int RunVersion(const Arguments& given, const Options& /*options*/) {
    Arguments args = given;
    const bool all = TakeFlag(args, "--all");
    if (args.size() != 1) {
        throw UsageError("version takes one FILE");
    }
    std::error_code error;
    if (!std::filesystem::exists(args[0], error)) {
        std::cerr << "kvo version: " << args[0] << ": no such file\n";
        return 1;
    }
    if (all) {
        return PrintStamp(args[0]);
    }
    // The same reading the control compares against the version a configuration requires.
    const std::string version = GetFileVersion(args[0]);
    if (version.empty()) {
        std::cerr << "kvo version: " << args[0]
                  << " carries no FileVersion; 'kvo version --all FILE' prints what it carries\n";
        return 1;
    }
    std::cout << version << "\n";
    return 0;
}

const CommandRegistration registration({
    "version",
    "version [--all] FILE",
    "print the version of a plug-in file (--all: every entry of its version stamp)",
    RunVersion,
});

}  // namespace

}  // namespace kvo::tool
