#include "plugin_version.h"

#include <elf.h>

#include <cstring>

namespace kvo::service {

namespace {

constexpr std::string_view kSectionName = ".kvo_version";
constexpr std::string_view kEntry = "StringFileInfo\\040904b0\\FileVersion=";

template <typename T>
bool ReadAt(std::string_view image, size_t offset, T& out) {
    if (offset > image.size() || image.size() - offset < sizeof(T))
        return false;
    std::memcpy(&out, image.data() + offset, sizeof(T));
    return true;
}

template <typename Ehdr, typename Shdr>
std::string_view FindSection(std::string_view image, std::string_view wanted) {
    Ehdr header{};
    if (!ReadAt(image, 0, header) || header.e_shentsize != sizeof(Shdr))
        return {};
    Shdr names{};
    if (!ReadAt(image, header.e_shoff + size_t{header.e_shstrndx} * sizeof(Shdr), names)) {
        return {};
    }
    for (size_t i = 0; i < header.e_shnum; ++i) {
        Shdr section{};
        if (!ReadAt(image, header.e_shoff + i * sizeof(Shdr), section))
            return {};
        const size_t name_at = names.sh_offset + section.sh_name;
        if (name_at >= image.size())
            continue;
        const std::string_view rest = image.substr(name_at);
        const std::string_view name = rest.substr(0, rest.find('\0'));
        if (name != wanted)
            continue;
        if (section.sh_offset > image.size() ||
            image.size() - section.sh_offset < section.sh_size) {
            return {};
        }
        return image.substr(section.sh_offset, section.sh_size);
    }
    return {};
}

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
    if (image.size() < EI_NIDENT || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0)
        return {};
    const std::string_view section = image[EI_CLASS] == ELFCLASS64
                                         ? FindSection<Elf64_Ehdr, Elf64_Shdr>(image, kSectionName)
                                         : FindSection<Elf32_Ehdr, Elf32_Shdr>(image, kSectionName);
    size_t start = 0;
    while (start < section.size()) {
        size_t end = section.find_first_of("\n\0", start, 2);
        if (end == std::string_view::npos)
            end = section.size();
        std::string_view line = section.substr(start, end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.starts_with(kEntry))
            return Dotted(line.substr(kEntry.size()));
        start = end + 1;
    }
    return {};
}

}  // namespace kvo::service
