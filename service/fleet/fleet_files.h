// The files of service/fleet/site/, embedded at build time (fleet_files.cpp.in).
#pragma once

#include <span>

namespace kvo::service {

struct FleetFile {
    const char* name;  // e.g. "index.html"
    const char* type;  // its Content-Type
    const char* text;
};

std::span<const FleetFile> FleetFiles();

}  // namespace kvo::service
