// Reads one named section of an ELF file (32 or 64 bit, either byte order) with plain bounded
// reads, without loading the file. Used for the version block and the embedded type library.
//     std::optional<std::string> bytes = platform::elf::ReadSection(path, ".kvo_version");
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::elf {

// Sections larger than this are refused, so a hostile header cannot make the reader allocate
// without bound.
inline constexpr std::size_t kMaxSectionSize = std::size_t{16} << 20;

// The section's bytes; nullopt when the file cannot be read, is not a well-formed ELF file, lacks
// the section, or the section holds no file data (SHT_NOBITS) or exceeds max_size. A backslash in
// the path counts as a directory separator.
std::optional<std::string> ReadSection(const std::string& path, std::string_view name,
                                       std::size_t max_size = kMaxSectionSize);

// The same over an image of the file held in memory.
std::optional<std::string> ReadSectionFromImage(std::string_view image, std::string_view name,
                                                std::size_t max_size = kMaxSectionSize);

}  // namespace platform::elf
