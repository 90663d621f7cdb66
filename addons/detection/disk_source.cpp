#include "disk_source.h"

#include <sys/statvfs.h>

#include <set>

#include "text_tools.h"

namespace kvo::detection {

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

struct Mount {
    std::string device;  // name under /dev, e.g. "nvme0n1p2"
    std::string point;
};

// Undoes the octal escapes (\040 for a blank) of /proc/self/mounts.
std::string Unescape(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            std::optional<std::uint64_t> code = ParseNumber(field.substr(i + 1, 3), 8);
            if (code && *code < 256) {
                out += static_cast<char>(*code);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::vector<Mount> DeviceMounts(const FileReader& files) {
    std::vector<Mount> mounts;
    const std::string table = files.Read("/proc/self/mounts").value_or("");
    for (std::string_view line : SplitLines(table)) {
        std::size_t space = line.find(' ');
        if (space == std::string_view::npos || !line.starts_with("/dev/")) {
            continue;
        }
        std::string_view rest = line.substr(space + 1);
        std::string device = Unescape(line.substr(5, space - 5));
        mounts.push_back({device, Unescape(rest.substr(0, rest.find(' ')))});
    }
    return mounts;
}

std::optional<std::uint64_t> FreeBytes(const FileReader& files, const std::string& point) {
    struct statvfs info {};
    if (statvfs(files.Resolve(point).c_str(), &info) != 0) {
        return std::nullopt;
    }
    // f_bavail is counted in units of f_frsize and leaves out the blocks reserved for privileged
    // users. Widening it first keeps the product in 64 bits.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// Free space of the file systems mounted from the disk itself or its partitions, each device
// counted once however often it is mounted.
std::optional<std::uint64_t> DiskFreeBytes(const FileReader& files, const std::string& disk,
                                           const std::vector<Mount>& mounts) {
    std::optional<std::uint64_t> total;
    std::set<std::string> counted;
    for (const Mount& mount : mounts) {
        bool on_disk =
            mount.device == disk || (mount.device.find('/') == std::string::npos &&
                                     files.Exists("/sys/block/" + disk + "/" + mount.device));
        if (!on_disk || !counted.insert(mount.device).second) {
            continue;
        }
        if (std::optional<std::uint64_t> free = FreeBytes(files, mount.point)) {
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
    std::vector<Mount> mounts;
    bool mounts_read = false;
    int disk_index = 0;
    int optical_index = 0;
    for (const std::string& disk : files.List("/sys/block")) {
        // Loop, RAM and mapper devices have no hardware behind them.
        if (!files.Exists("/sys/block/" + disk + "/device")) {
            continue;
        }
        if (disk.starts_with("sr")) {
            facts.push_back({Key("cdrom.name"), optical_index++, DriveName(files, disk), {}});
            continue;
        }
        std::optional<std::uint64_t> sectors =
            ParseNumber(files.ReadLine("/sys/block/" + disk + "/size"));
        if (!sectors || *sectors == 0) {
            continue;
        }
        if (!mounts_read) {
            mounts = DeviceMounts(files);
            mounts_read = true;
        }
        // The kernel counts sizes in 512-byte sectors whatever the disk's own sector size.
        facts.push_back(
            {Key("harddrive.size"), disk_index, std::to_string(*sectors * 512 / kMiB), {}});
        if (std::optional<std::uint64_t> free = DiskFreeBytes(files, disk, mounts)) {
            facts.push_back({Key("harddrive.free"), disk_index, std::to_string(*free / kMiB), {}});
        }
        ++disk_index;
    }
}

}  // namespace kvo::detection
