// The Linux module's version stamp, which the Windows module carries as its VERSIONINFO resource
// (Mardle_kvox.rc.in).
#include "kvo/plugin.h"

KVO_FILE_VERSION("4, 0, 0, 15");

namespace {

[[gnu::section(".kvo_version"), gnu::used]] constexpr char kVersionEntries[] =
    "StringFileInfo\\040904b0\\ProductVersion=4, 0, 0, 15\n"
    "StringFileInfo\\040904b0\\InternalName=Mardle_kvox.dll\n"
    "StringFileInfo\\040904b0\\OriginalFilename=Mardle_kvox.so\n";

}  // namespace
