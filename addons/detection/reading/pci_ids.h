// Vendor, device and subsystem names from the PCI ID database (pci.ids). The file is read only
// when the first name is asked for, and only the lines of the asked vendor are looked at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "reading/file_reader.h"

namespace kvo::detection {

class PciIds {
  public:
    explicit PciIds(const FileReader& files) : files_(files) {}

    // Empty when the database or the entry is missing.
    std::string VendorName(std::uint16_t vendor);
    std::string DeviceName(std::uint16_t vendor, std::uint16_t device);
    std::string SubsystemName(std::uint16_t vendor, std::uint16_t device,
                              std::uint16_t subsystem_vendor, std::uint16_t subsystem_device);

  private:
    // The vendor's block: its own line and the device lines under it.
    std::string_view VendorBlock(std::uint16_t vendor);
    std::string_view DeviceBlock(std::uint16_t vendor, std::uint16_t device);

    const FileReader& files_;
    std::optional<std::string> database_;
};

}  // namespace kvo::detection
