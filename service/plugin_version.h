// Reads a plug-in file's version stamp without loading it: in a Linux plug-in the ELF section
// ".kvo_version" holds lines such as "StringFileInfo\040904b0\FileVersion=1, 0, 0, 1", which the
// SDK's KVO_FILE_VERSION macro emits; in a Windows plug-in the same entry of its VERSIONINFO
// resource holds it. The version is given in the control's dotted form, "1.0.0.1".
#pragma once

#include <string>
#include <string_view>

namespace kvo::service {

class PluginVersion {
  public:
    // From the bytes of an ELF or PE file; empty when the file has no stamp or is neither.
    static std::string FromImage(std::string_view image);
};

}  // namespace kvo::service
