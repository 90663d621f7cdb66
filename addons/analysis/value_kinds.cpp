#include "value_kinds.h"

#include <algorithm>
#include <array>

namespace kvo::analysis {

namespace {

struct KindEntry {
    std::string_view id;
    ValueKind kind;
};

// Every id of the value table with the kind of its values, in byte-wise order of the id text.
constexpr std::array<KindEntry, 152> kKinds = {{
    {"1", ValueKind::kVersion},         // bios.version
    {"100", ValueKind::kText},          // os.producttype
    {"101", ValueKind::kVersion},       // os.minorversion
    {"2", ValueKind::kText},            // bios.name
    {"200", ValueKind::kFlag},          // cpu.id
    {"201", ValueKind::kFlag},          // cpu.platformid
    {"3", ValueKind::kCount},           // graphics.colors
    {"42", ValueKind::kText},           // motherboard.version
    {"5", ValueKind::kFlag},            // motherboard.agp
    {"500", ValueKind::kVersion},       // sound.adi_driver
    {"501", ValueKind::kVersion},       // sound.idt_driver
    {"502", ValueKind::kVersion},       // sound.realtek_driver
    {"503", ValueKind::kVersion},       // sound.sigmatel_driver
    {"6", ValueKind::kFlag},            // motherboard.pci
    {"7", ValueKind::kFlag},            // motherboard.pcix
    {"71060", ValueKind::kText},        // os.name
    {"71061", ValueKind::kText},        // cpu.name
    {"71062", ValueKind::kSpeed},       // cpu.speed
    {"71063", ValueKind::kSize},        // ram.size
    {"71064", ValueKind::kText},        // video.name
    {"71065", ValueKind::kFlag},        // directx.3d
    {"71066", ValueKind::kText},        // sound.name
    {"71068", ValueKind::kText},        // dvd.name
    {"71069", ValueKind::kSpeed},       // net.speed
    {"71070", ValueKind::kVersion},     // directx.driverversion
    {"71071", ValueKind::kVersion},     // sound.version
    {"71072", ValueKind::kVersion},     // os.version
    {"71075", ValueKind::kSize},        // harddrive.size
    {"71076", ValueKind::kSize},        // harddrive.free
    {"71079", ValueKind::kCount},       // graphics.colordepth
    {"71082", ValueKind::kVersion},     // directx.version
    {"71085", ValueKind::kFlag},        // directx.hardwaretransformandlighting
    {"71086", ValueKind::kVersion},     // directx.pixelshaderversion
    {"71087", ValueKind::kSize},        // video.memory
    {"71088", ValueKind::kFlag},        // directx.hardwarerasterization
    {"71089", ValueKind::kVersion},     // directx.vertexshaderversion
    {"71090", ValueKind::kText},        // port.graphics
    {"71092", ValueKind::kVersion},     // usb.version
    {"71093", ValueKind::kText},        // cdrom.name
    {"71094", ValueKind::kFlag},        // chassis.laptop
    {"71105", ValueKind::kText},        // video.chipset
    {"71106", ValueKind::kFlag},        // video.sli
    {"71170", ValueKind::kText},        // motherboard.model
    {"71171", ValueKind::kText},        // motherboard.manufacturer
    {"71174", ValueKind::kText},        // ram.manufacturer
    {"71175", ValueKind::kText},        // ram.model
    {"71180", ValueKind::kVersion},     // software.ieversion
    {"71185", ValueKind::kVersion},     // software.mediaplayerversion
    {"71193", ValueKind::kVersion},     // software.dotnetversion
    {"71195", ValueKind::kVersion},     // software.ffversion
    {"71206", ValueKind::kText},        // config.userid
    {"71207", ValueKind::kText},        // id.computerid
    {"71208", ValueKind::kSpeed},       // cpu.overclockedspeed
    {"71209", ValueKind::kText},        // networkdevice.mac
    {"71214", ValueKind::kResolution},  // graphics.resolution
    {"71216", ValueKind::kText},        // config.registration_option_id
    {"71217", ValueKind::kText},        // config.product_id
    {"71218", ValueKind::kText},        // config.referrer_id
    {"71219", ValueKind::kFlag},        // port.pci
    {"71220", ValueKind::kFlag},        // port.agp
    {"71221", ValueKind::kFlag},        // port.pcie
    {"71222", ValueKind::kText},        // config.ip
    {"71223", ValueKind::kText},        // video.pnpvendorid
    {"71224", ValueKind::kText},        // video.pnpdeviceid
    {"71231", ValueKind::kText},        // video.pnpid
    {"71250", ValueKind::kFlag},        // cpu.athlon
    {"71251", ValueKind::kFlag},        // os.vista
    {"71252", ValueKind::kFlag},        // cpu.amd
    {"71253", ValueKind::kFlag},        // cpu.celeron
    {"71254", ValueKind::kCount},       // cpu.count
    {"71255", ValueKind::kFlag},        // cpu.duron
    {"71256", ValueKind::kFlag},        // cpu.intel
    {"71257", ValueKind::kFlag},        // cpu.multiple
    {"71258", ValueKind::kFlag},        // cpu.pentium
    {"71259", ValueKind::kFlag},        // motherboard.agpslot
    {"71260", ValueKind::kFlag},        // motherboard.pcieslot
    {"71261", ValueKind::kFlag},        // motherboard.pcislot
    {"71262", ValueKind::kFlag},        // os.2000
    {"71263", ValueKind::kFlag},        // os.2003
    {"71264", ValueKind::kFlag},        // os.64bit
    {"71265", ValueKind::kFlag},        // os.95
    {"71266", ValueKind::kFlag},        // os.98
    {"71267", ValueKind::kFlag},        // os.me
    {"71268", ValueKind::kFlag},        // os.mediacenter
    {"71269", ValueKind::kFlag},        // os.nt
    {"71270", ValueKind::kFlag},        // os.se
    {"71271", ValueKind::kFlag},        // os.vistabusiness
    {"71272", ValueKind::kFlag},        // os.vistaenterprise
    {"71273", ValueKind::kFlag},        // os.vistahomebasic
    {"71274", ValueKind::kFlag},        // os.vistahomepremium
    {"71275", ValueKind::kFlag},        // os.vistaultimate
    {"71276", ValueKind::kFlag},        // os.xp
    {"71277", ValueKind::kFlag},        // video.ati
    {"71278", ValueKind::kFlag},        // video.3d
    {"71279", ValueKind::kFlag},        // video.atifiregl
    {"71280", ValueKind::kFlag},        // video.atiintegrated
    {"71281", ValueKind::kFlag},        // video.atimobility
    {"71282", ValueKind::kFlag},        // video.atimobilityfiregl
    {"71283", ValueKind::kFlag},        // video.atimobilityradeon
    {"71284", ValueKind::kFlag},        // video.atiradeon
    {"71285", ValueKind::kSize},        // video.dedicatedmemory
    {"71286", ValueKind::kFlag},        // video.hardwarerasterization
    {"71287", ValueKind::kFlag},        // video.hardwaretransformandlighting
    {"71288", ValueKind::kFlag},        // video.intel
    {"71289", ValueKind::kFlag},        // video.nvidia
    {"71290", ValueKind::kVersion},     // video.pixelshaderversion
    {"71291", ValueKind::kSize},        // video.systemmemory
    {"71292", ValueKind::kVersion},     // video.vertexshaderversion
    {"71294", ValueKind::kText},        // bios.manufacturer
    {"71295", ValueKind::kSpeed},       // cdrom.speed
    {"71296", ValueKind::kText},        // cpu.manufacturer
    {"71297", ValueKind::kText},        // directx.adapter
    {"71298", ValueKind::kText},        // dvd.drive
    {"71299", ValueKind::kSpeed},       // dvd.speed
    {"71300", ValueKind::kText},        // motherboard.forcewareversion
    {"71301", ValueKind::kFlag},        // motherboard.freepcie16
    {"71302", ValueKind::kFlag},        // motherboard.sli
    {"71303", ValueKind::kFlag},        // motherboard.sliapi
    {"71304", ValueKind::kFlag},        // motherboard.slicapable
    {"71305", ValueKind::kFlag},        // motherboard.slicompatible
    {"71306", ValueKind::kFlag},        // motherboard.slimode
    {"71307", ValueKind::kFlag},        // motherboard.slipossible
    {"71308", ValueKind::kText},        // nvidiadevice.nvidiadeviceid
    {"71309", ValueKind::kVersion},     // os.csdversion
    {"71310", ValueKind::kFlag},        // os.english
    {"71311", ValueKind::kText},        // os.languageid
    {"71312", ValueKind::kText},        // os.servicepack
    {"71313", ValueKind::kText},        // os.userlanguageid
    {"71314", ValueKind::kText},        // port.name
    {"71315", ValueKind::kFlag},        // software.ccloadmgr
    {"71316", ValueKind::kVersion},     // software.nforceversion
    {"71317", ValueKind::kCount},       // software.weicpuscore
    {"71318", ValueKind::kCount},       // software.weicpusubscore
    {"71319", ValueKind::kCount},       // software.weidiskscore
    {"71320", ValueKind::kCount},       // software.weigamingscore
    {"71321", ValueKind::kCount},       // software.weigraphicsscore
    {"71322", ValueKind::kCount},       // software.weimemoryscore
    {"71323", ValueKind::kCount},       // software.weisystemscore
    {"71324", ValueKind::kCount},       // software.weivideoencodescore
    {"71325", ValueKind::kFlag},        // sound.creative
    {"71326", ValueKind::kText},        // video.bios
    {"71327", ValueKind::kText},        // video.dac
    {"71328", ValueKind::kText},        // video.driver
    {"71329", ValueKind::kResolution},  // video.maxresolution
    {"71330", ValueKind::kSize},        // video.memorysli
    {"71331", ValueKind::kFlag},        // video.nvapi
    {"71332", ValueKind::kText},        // video.nvdriver
    {"71333", ValueKind::kText},        // video.pnpsubdeviceid
    {"71334", ValueKind::kText},        // video.pnpsubvendorid
    {"71335", ValueKind::kFlag},        // video.slicapable
    {"71336", ValueKind::kVersion},     // video.version
    {"8", ValueKind::kFlag},            // motherboard.pcie
}};

static_assert(std::is_sorted(kKinds.begin(), kKinds.end(),
                             [](const KindEntry& a, const KindEntry& b) { return a.id < b.id; }));

}  // namespace

ValueKind KindOf(std::string_view id) {
    auto found = std::lower_bound(
        kKinds.begin(), kKinds.end(), id,
        [](const KindEntry& entry, std::string_view key) { return entry.id < key; });
    return found != kKinds.end() && found->id == id ? found->kind : ValueKind::kText;
}

}  // namespace kvo::analysis
