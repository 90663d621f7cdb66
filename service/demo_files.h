// The files of bridge/demo/, embedded at build time (demo_files.cpp.in).
#pragma once

#include <span>

namespace kvo::service {

struct DemoFile {
    const char* name;  // e.g. "index.html"
    const char* type;  // its Content-Type
    const char* text;
};

std::span<const DemoFile> DemoFiles();

}  // namespace kvo::service
