// The mounted file systems (/proc/self/mounts) and the disks they live on: directly, on a
// partition, or through device-mapper and RAID layers (LVM, dm-crypt, md) down to one. The disk
// source asks it where each disk's file systems are mounted to add up their free space.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "reading/file_reader.h"

namespace kvo::detection {

class DiskMounts {
  public:
    explicit DiskMounts(const FileReader& files);

    // One mount point per file system on the disk, in the order of the mount table.
    std::vector<std::string> PointsOf(const std::string& disk) const;

  private:
    struct Mount {
        std::string device;  // block device name, e.g. "nvme0n1p2" or "dm-0"
        std::string point;
    };

    bool LivesOn(const std::string& device, const std::string& disk, int depth) const;

    const FileReader& files_;
    std::vector<Mount> mounts_;
};

}  // namespace kvo::detection
