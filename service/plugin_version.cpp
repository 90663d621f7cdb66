/*
 * Turns a plug-in image into a dotted version, or an empty string when no stamp is found. The
 * leading bytes choose the path: a PE image is asked for its version resource entry, and other
 * bytes are searched as ELF for a section line naming the same entry. Both paths finish in Dotted.
 */
#include "plugin_version.h"

#include "pe_version_reader.h"
#include "version/elf_section.h"

namespace kvo::service {

namespace {

constexpr std::string_view kSectionName = ".kvo_version";
constexpr std::string_view kEntry = "StringFileInfo\\040904b0\\FileVersion=";
constexpr std::string_view kTable = "040904b0";
constexpr std::string_view kName = "FileVersion";

// "1, 0, 0, 1" becomes "1.0.0.1", as the control compares versions.
std::string Dotted(std::string_view stamp) {
    std::string out;
    for (const char c : stamp) {
        if (c == ',') {
            out += '.';
        } else if (c != ' ' && c != '\t') {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string PluginVersion::FromImage(std::string_view image) {
    if (PeVersionReader::IsPeImage(image)) {
        return Dotted(PeVersionReader::Read(image, kTable, kName).value_or(""));
    }
    const std::string block = platform::elf::ReadSectionFromImage(image, kSectionName).value_or("");
    const std::string_view section = block;
    size_t start = 0;
    while (start < section.size()) {
        // The count 2 keeps the NUL in the search set, which would otherwise end at it, so a
        // newline or a NUL closes a line.
        size_t end = section.find_first_of("\n\0", start, 2);
        if (end == std::string_view::npos) {
            end = section.size();
        }
        std::string_view line = section.substr(start, end - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line.starts_with(kEntry)) {
            return Dotted(line.substr(kEntry.size()));
        }
        start = end + 1;
    }
    return {};
}

}  // namespace kvo::service
