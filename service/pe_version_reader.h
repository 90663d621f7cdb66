// Reads a text of a Windows plug-in's VERSIONINFO resource from the bytes of its PE file, without
// loading it: the resource directory is walked to RT_VERSION, and the version block to
// StringFileInfo\<table>\<name>. Every offset, length and count is checked against the image, and
// the walks are bounded by the image's size, so no file can make it read outside what it was
// given or loop.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvo::service {

class PeVersionReader {
  public:
    // The text, with characters outside ASCII as "?"; none when the image is no PE file, has no
    // version resource or no such entry, or any of its structures is out of bounds.
    static std::optional<std::string> Read(std::string_view image, std::string_view table,
                                           std::string_view name);

    // Whether the bytes start as a PE (DOS "MZ") file does.
    static bool IsPeImage(std::string_view image);
};

}  // namespace kvo::service
