#include "sources/disk/disk.h"

#include <windows.h>
#include <winioctl.h>

#include <optional>
#include <vector>

#include "records/value_key.h"
#include "sources/source_context_windows.h"

namespace kvo::detection {

namespace {

struct Volume {
    std::string root;  // e.g. "C:\"
    ULONGLONG total = 0;
    ULONGLONG free = 0;
    std::optional<DWORD> disk;  // the physical disk it lies on, when the system tells
};

// The number of the physical disk under a volume; none for a volume that spans several disks or
// is no disk's (a substituted folder, Wine's view of the Unix root).
std::optional<DWORD> DiskNumber(char letter) {
    std::string device = std::string("\\\\.\\") + letter + ":";
    HANDLE handle = CreateFileA(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    STORAGE_DEVICE_NUMBER number{};
    DWORD returned = 0;
    bool known = DeviceIoControl(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number,
                                 sizeof(number), &returned, nullptr) &&
                 number.DeviceType == FILE_DEVICE_DISK;
    CloseHandle(handle);
    return known ? std::optional<DWORD>(number.DeviceNumber) : std::nullopt;
}

// The disks as Linux counts them: the volumes of one physical disk together, and a volume that
// names no disk only when no volume counted already has its size (it is then another letter for
// one of those, as Wine's Z: is for the root its C: lies on).
std::vector<Volume> Disks(const std::vector<Volume>& volumes) {
    std::vector<Volume> disks;
    for (const Volume& volume : volumes) {
        Volume* same = nullptr;
        for (Volume& disk : disks) {
            if (volume.disk ? disk.disk == volume.disk : disk.total == volume.total) {
                same = &disk;
                break;
            }
        }
        if (same == nullptr) {
            disks.push_back(volume);
        } else if (volume.disk) {
            same->total += volume.total;
            same->free += volume.free;
        }
    }
    return disks;
}

}  // namespace

void GatherDisk(const SourceContext& /*context*/, Facts& facts) {
    DWORD drives = GetLogicalDrives();
    int optical_index = 0;
    std::vector<Volume> volumes;
    // Asking a drive without a medium would put up "insert a disk" boxes on some systems.
    UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    for (int letter = 0; letter < 26; ++letter) {
        if ((drives & (DWORD{1} << letter)) == 0) {
            continue;
        }
        char name = static_cast<char>('A' + letter);
        std::string root = std::string(1, name) + ":\\";
        UINT type = GetDriveTypeA(root.c_str());
        if (type == DRIVE_CDROM) {
            facts.push_back({Key("cdrom.name"), optical_index++, root, {}});
            continue;
        }
        ULARGE_INTEGER free_to_caller{};
        ULARGE_INTEGER total{};
        ULARGE_INTEGER free{};
        if (type != DRIVE_FIXED ||
            !GetDiskFreeSpaceExA(root.c_str(), &free_to_caller, &total, &free) ||
            total.QuadPart == 0) {
            continue;
        }
        volumes.push_back({root, total.QuadPart, free.QuadPart, DiskNumber(name)});
    }
    SetErrorMode(old_mode);
    int disk_index = 0;
    for (const Volume& disk : Disks(volumes)) {
        facts.push_back(
            {Key("harddrive.size"), disk_index, std::to_string(disk.total >> 20), disk.root});
        facts.push_back(
            {Key("harddrive.free"), disk_index, std::to_string(disk.free >> 20), disk.root});
        ++disk_index;
    }
}

}  // namespace kvo::detection
