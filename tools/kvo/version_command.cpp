// kvo version FILE: prints the version block a plug-in file carries, one "path=value" entry a
// line, read from the file without loading it.
#include <filesystem>
#include <iostream>
#include <string_view>

#include "command.h"
#include "version/elf_section.h"

namespace kvo::tool {

namespace {

// 64 KiB, the size limit handed to the section reader.
constexpr std::size_t kMaxVersionSection = std::size_t{64} << 10;

int RunVersion(const Arguments& args, const Options& /*options*/) {
    if (args.size() != 1) {
        throw UsageError("version takes one FILE");
    }
    std::error_code error;
    // The overload with an error code doesn't throw on a failed query; it returns false, so such a
    // path is also reported as no such file.
    if (!std::filesystem::exists(args[0], error)) {
        std::cerr << "kvo version: " << args[0] << ": no such file\n";
        return 1;
    }
    auto section = platform::elf::ReadSection(args[0], ".kvo_version", kMaxVersionSection);
    bool printed = false;
    // The view points into the section's bytes, so `section` must outlive the loop.
    std::string_view text = section ? std::string_view(*section) : std::string_view();
    while (!text.empty()) {
        // The length 3 is given explicitly because the literal would otherwise end at its NUL,
        // which is one of the separators.
        std::size_t end = text.find_first_of(std::string_view("\n\r\0", 3));
        std::string_view entry = text.substr(0, end);
        // Drops the entry with its separator, or all that is left after the last one, so each turn
        // shortens the text and the loop ends.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (entry.find('=') != std::string_view::npos) {
            std::cout << entry << "\n";
            printed = true;
        }
    }
    if (!printed) {
        std::cerr << "kvo version: " << args[0] << " carries no version stamp\n";
        return 1;
    }
    return 0;
}

const CommandRegistration registration({
    "version",
    "version FILE",
    "print the version stamp of a plug-in file",
    RunVersion,
});

}  // namespace

}  // namespace kvo::tool
