/*
 * Walks /sys/block and turns each hardware-backed device into either an optical drive fact or a
 * size fact with, where known, its free space. Sizes come from sysfs, free space from statvfs on
 * the mount points that DiskMounts finds for the disk. Disks and optical drives are numbered
 * separately, and a skipped device uses up no number.
 */
#include "sources/disk/disk.h"

#include <sys/statvfs.h>

#include <optional>

#include "reading/text_tools.h"
#include "sources/disk/disk_mounts.h"
#include "sources/source_context_linux.h"

namespace kvo::detection {

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Counts the blocks open to unprivileged users, in units of f_frsize. The cast comes first so that
// the product is computed in 64 bits.
std::optional<std::uint64_t> FreeBytes(const FileReader& files, const std::string& point) {
    struct statvfs info {};
    if (statvfs(files.Resolve(point).c_str(), &info) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// Free space of the file systems on the disk, each counted once.
std::optional<std::uint64_t> DiskFreeBytes(const FileReader& files, const std::string& disk,
                                           const DiskMounts& mounts) {
    // Stays empty until a file system answers, which keeps "nothing mounted" apart from "mounted
    // and full" (0 bytes).
    std::optional<std::uint64_t> total;
    for (const std::string& point : mounts.PointsOf(disk)) {
        if (std::optional<std::uint64_t> free = FreeBytes(files, point)) {
            total = total.value_or(0) + *free;
        }
    }
    return total;
}

std::string DriveName(const FileReader& files, const std::string& disk) {
    return CollapseBlanks(files.ReadLine("/sys/block/" + disk + "/device/vendor") + " " +
                          files.ReadLine("/sys/block/" + disk + "/device/model"));
}

}  // namespace

void GatherDisk(const SourceContext& context, Facts& facts) {
    const FileReader& files = context.files;
    std::optional<DiskMounts> mounts;
    int disk_index = 0;
    int optical_index = 0;
    for (const FolderEntry& entry : files.Entries("/sys/block")) {
        const std::string& disk = entry.name;
        // Loop, RAM and mapper devices have no hardware behind them.
        if (!files.FixedExists("/sys/block", entry, "device")) {
            continue;
        }
        // Handled before the size check, so a drive is listed whatever size it reports.
        if (disk.starts_with("sr")) {
            facts.push_back({Key("cdrom.name"), optical_index++, DriveName(files, disk), {}});
            continue;
        }
        // For example 1953525168 sectors are 1953525168 * 512 / 1048576 = 953869 MiB, rounded
        // down.
        std::optional<std::uint64_t> sectors =
            ParseNumber(files.ReadLine("/sys/block/" + disk + "/size"));
        if (!sectors || *sectors == 0) {
            continue;
        }
        // The mount table is read at the first disk with a size, then shared by the later ones.
        if (!mounts) {
            mounts.emplace(files);
        }
        // The kernel counts sizes in 512-byte sectors whatever the disk's own sector size.
        facts.push_back(
            {Key("harddrive.size"), disk_index, std::to_string(*sectors * 512 / kMiB), {}});
        // Shares disk_index with the size above, so the index may advance only after both.
        if (std::optional<std::uint64_t> free = DiskFreeBytes(files, disk, *mounts)) {
            facts.push_back({Key("harddrive.free"), disk_index, std::to_string(*free / kMiB), {}});
        }
        ++disk_index;
    }
}

}  // namespace kvo::detection
