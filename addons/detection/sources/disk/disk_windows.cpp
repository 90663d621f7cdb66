#include "sources/disk/disk.h"

#include <windows.h>

#include "records/value_key.h"
#include "sources/source_context_windows.h"

namespace kvo::detection {

void GatherDisk(const SourceContext& /*context*/, Facts& facts) {
    DWORD drives = GetLogicalDrives();
    int disk_index = 0;
    int optical_index = 0;
    // Asking a drive without a medium would put up "insert a disk" boxes on some systems.
    UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    for (int letter = 0; letter < 26; ++letter) {
        if ((drives & (DWORD{1} << letter)) == 0) {
            continue;
        }
        std::string root = std::string(1, static_cast<char>('A' + letter)) + ":\\";
        UINT type = GetDriveTypeA(root.c_str());
        if (type == DRIVE_CDROM) {
            facts.push_back({Key("cdrom.name"), optical_index++, root, {}});
            continue;
        }
        if (type != DRIVE_FIXED) {
            continue;
        }
        ULARGE_INTEGER free_to_caller{};
        ULARGE_INTEGER total{};
        ULARGE_INTEGER free{};
        if (!GetDiskFreeSpaceExA(root.c_str(), &free_to_caller, &total, &free) ||
            total.QuadPart == 0) {
            continue;
        }
        facts.push_back(
            {Key("harddrive.size"), disk_index, std::to_string(total.QuadPart >> 20), root});
        facts.push_back(
            {Key("harddrive.free"), disk_index, std::to_string(free.QuadPart >> 20), root});
        ++disk_index;
    }
    SetErrorMode(old_mode);
}

}  // namespace kvo::detection
