/*
 * Loads the mount table once, in the constructor, as pairs of block device name and mount point,
 * and later answers from it which of them lie on a given disk. PointsOf tests each device with
 * LivesOn, which climbs down the layers in sysfs on every call. The FileReader is kept by
 * reference, so it must outlive the object.
 */
#include "sources/disk/disk_mounts.h"

#include <set>

#include "reading/text_tools.h"
#include "watches/mount_watch.h"

namespace kvo::detection {

namespace {

// Layers of mapped devices deeper than this are not followed (nor are loops in a broken tree).
constexpr int kMaxDepth = 8;

// Undoes the octal escapes (\040 for a blank) of /proc/self/mounts.
std::string Unescape(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Needs three characters after the backslash; a backslash without a valid code is copied
        // as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            std::optional<std::uint64_t> code = ParseNumber(field.substr(i + 1, 3), 8);
            // Three octal digits reach 0777 = 511, which would not fit a byte.
            if (code && *code < 256) {
                out += static_cast<char>(*code);
                // With the loop's own step this passes all four characters, so "a\040b" becomes "a
                // b".
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// "vg-home" -> "dm-1": /dev/mapper names are the dm/name files of /sys/block/dm-*.
std::map<std::string, std::string> MapperNames(const FileReader& files) {
    std::map<std::string, std::string> names;
    for (const std::string& device : files.List("/sys/block")) {
        if (device.starts_with("dm-")) {
            names[files.ReadLine("/sys/block/" + device + "/dm/name")] = device;
        }
    }
    return names;
}

}  // namespace

DiskMounts::DiskMounts(const FileReader& files) : files_(files) {
    const std::string table = files.IsLive() && files.Remembers()
                                  ? MountWatch::Instance().Table()
                                  : files.Read("/proc/self/mounts").value_or("");
    std::map<std::string, std::string> mapper;
    // A flag of its own, since the map can still be empty after it was read.
    bool mapper_read = false;
    for (std::string_view line : SplitLines(table)) {
        std::size_t space = line.find(' ');
        if (space == std::string_view::npos || !line.starts_with("/dev/")) {
            continue;
        }
        std::string_view rest = line.substr(space + 1);
        // "/dev/" is five characters: in "/dev/nvme0n1p2 /home ext4" the blank is at 14, so nine
        // characters from 5 give "nvme0n1p2".
        std::string device = Unescape(line.substr(5, space - 5));
        if (device.starts_with("mapper/")) {
            if (!mapper_read) {
                mapper = MapperNames(files);
                mapper_read = true;
            }
            auto found = mapper.find(device.substr(7));
            // Without its dm name the device cannot be followed in sysfs, so the mount is dropped.
            if (found == mapper.end()) {
                continue;
            }
            device = found->second;
        }
        // Escapes are undone after the split; done earlier, a blank inside the mount point would
        // end the field too soon.
        mounts_.push_back({device, Unescape(rest.substr(0, rest.find(' ')))});
    }
}

// Tries the disk itself, then a partition of it, then each lower layer. For "dm-1" over "sda2" and
// disk "sda", the slaves of dm-1 list sda2, and sda/sda2/partition exists, so the answer is true.
bool DiskMounts::LivesOn(const std::string& device, const std::string& disk, int depth) const {
    if (device == disk) {
        return true;
    }
    // The name becomes part of a path next; a slash or dots would lead to another folder.
    if (device.empty() || device.find('/') != std::string::npos || device == "." ||
        device == "..") {
        return false;
    }
    if (files_.Exists("/sys/block/" + disk + "/" + device + "/partition")) {
        return true;
    }
    if (depth >= kMaxDepth) {
        return false;
    }
    for (const std::string& lower : files_.List("/sys/block/" + device + "/slaves")) {
        if (LivesOn(lower, disk, depth + 1)) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> DiskMounts::PointsOf(const std::string& disk) const {
    std::vector<std::string> points;
    std::set<std::string> counted;
    for (const Mount& mount : mounts_) {
        // A bind mount shows the same device again.
        if (counted.count(mount.device) == 0 && LivesOn(mount.device, disk, 0)) {
            // Marked only on a match, so the first mount point in the table stands for the device.
            counted.insert(mount.device);
            points.push_back(mount.point);
        }
    }
    return points;
}

}  // namespace kvo::detection
