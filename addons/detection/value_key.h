// The values this plug-in reports, as the value table names them: decimal id, group and name.
// Sources name a value by its full name through Key("cpu.name"), checked while compiling.
#pragma once

#include <string_view>

namespace kvo::detection {

struct ValueKey {
    std::string_view id;
    std::string_view group;
    std::string_view name;
};

inline constexpr ValueKey kReportedValues[] = {
    {"71294", "bios", "manufacturer"},
    {"1", "bios", "version"},
    {"2", "bios", "name"},
    {"71093", "cdrom", "name"},
    {"71094", "chassis", "laptop"},
    {"71222", "config", "ip"},
    {"71250", "cpu", "athlon"},
    {"71252", "cpu", "amd"},
    {"71253", "cpu", "celeron"},
    {"71254", "cpu", "count"},
    {"71255", "cpu", "duron"},
    {"71256", "cpu", "intel"},
    {"71257", "cpu", "multiple"},
    {"71258", "cpu", "pentium"},
    {"71061", "cpu", "name"},
    {"71062", "cpu", "speed"},
    {"71296", "cpu", "manufacturer"},
    {"71214", "graphics", "resolution"},
    {"71075", "harddrive", "size"},
    {"71076", "harddrive", "free"},
    {"6", "motherboard", "pci"},
    {"8", "motherboard", "pcie"},
    {"71170", "motherboard", "model"},
    {"71171", "motherboard", "manufacturer"},
    {"42", "motherboard", "version"},
    {"71069", "net", "speed"},
    {"71209", "networkdevice", "mac"},
    {"71060", "os", "name"},
    {"71072", "os", "version"},
    {"71264", "os", "64bit"},
    {"71090", "port", "graphics"},
    {"71221", "port", "pcie"},
    {"71063", "ram", "size"},
    {"71193", "software", "dotnetversion"},
    {"71195", "software", "ffversion"},
    {"500", "sound", "adi_driver"},
    {"501", "sound", "idt_driver"},
    {"502", "sound", "realtek_driver"},
    {"503", "sound", "sigmatel_driver"},
    {"71066", "sound", "name"},
    {"71071", "sound", "version"},
    {"71325", "sound", "creative"},
    {"71092", "usb", "version"},
    {"71064", "video", "name"},
    {"71087", "video", "memory"},
    {"71105", "video", "chipset"},
    {"71223", "video", "pnpvendorid"},
    {"71224", "video", "pnpdeviceid"},
    {"71231", "video", "pnpid"},
    {"71277", "video", "ati"},
    {"71285", "video", "dedicatedmemory"},
    {"71288", "video", "intel"},
    {"71289", "video", "nvidia"},
    {"71291", "video", "systemmemory"},
    {"71328", "video", "driver"},
    {"71329", "video", "maxresolution"},
    {"71332", "video", "nvdriver"},
    {"71333", "video", "pnpsubdeviceid"},
    {"71334", "video", "pnpsubvendorid"},
    {"71336", "video", "version"},
};

// A name missing from the table fails the build: consteval code cannot throw at run time.
consteval ValueKey Key(std::string_view full_name) {
    for (const ValueKey& key : kReportedValues) {
        if (full_name.size() == key.group.size() + 1 + key.name.size() &&
            full_name.starts_with(key.group) && full_name[key.group.size()] == '.' &&
            full_name.ends_with(key.name)) {
            return key;
        }
    }
    throw "not a value of the table";
}

}  // namespace kvo::detection
