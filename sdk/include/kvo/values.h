/* The vocabulary of detected values, shared by the control, the plug-ins and the service: one row
 * per value, X(id, group, name, kind, unit, description, fix). The id is the decimal text a
 * detection record carries, group.name the value's full name, kind how it reads and compares, unit
 * what its number counts (empty for texts, flags, versions and resolutions), description what the
 * value is (sdk/docs/detection_records.md lists them), fix what makes a machine meet a requirement
 * on the value it fails. Expand the rows with a macro of your own:
 *
 *     #define KVO_VALUE_NAME(id, group, name, kind, unit, description, fix) #group "." #name,
 *     const char* names[] = {KVO_VALUES(KVO_VALUE_NAME)};
 *
 * Kinds: TEXT names and identifiers; SIZE MB (2^20 bytes); COUNT counts and scores; FLAG "true" or
 * "false"; SPEED MHz (net.speed Mbit/s); VERSION dotted numbers; RESOLUTION WIDTHxHEIGHT.
 *
 * Fixes: PART a part added or swapped (memory, a disk, a drive, a card); SETTING a setting, an
 * update or an installation (the display mode, the operating system's version, drivers,
 * software); REPLACE the machine itself (its processor, graphics, board, the operating system's
 * word size). A machine that fails only on PART and SETTING values can be upgraded. */
#ifndef KVO_VALUES_H
#define KVO_VALUES_H

enum kvo_value_kind {
    // Numbering starts at 1, so a zeroed kind matches none of these. The part after KVO_KIND_ must
    // be spelled as in the kind column, because the table's row macro pastes it on.
    KVO_KIND_TEXT = 1,
    KVO_KIND_SIZE = 2,
    // COUNT rows leave the unit empty too, so an empty unit does not mean that the value is not a
    // number.
    KVO_KIND_COUNT = 3,
    KVO_KIND_FLAG = 4,
    // The kind alone does not give the unit: cpu.speed and net.speed are both SPEED, but one row
    // says MHz and the other Mbit/s. Take the unit from the row.
    KVO_KIND_SPEED = 5,
    // A name does not settle the kind: bios.version is VERSION while motherboard.version is TEXT.
    KVO_KIND_VERSION = 6,
    KVO_KIND_RESOLUTION = 7
};

enum kvo_value_fix { KVO_FIX_PART = 1, KVO_FIX_SETTING = 2, KVO_FIX_REPLACE = 3 };

/* clang-format off */
#define KVO_VALUES(X) \
    X(71294, bios, manufacturer, TEXT, "", "The firmware's vendor", REPLACE) \
    X(1, bios, version, VERSION, "", "The first dotted number of the firmware's version text", SETTING) \
    X(2, bios, name, TEXT, "", "The firmware's version text as the firmware gives it", SETTING) \
    X(71093, cdrom, name, TEXT, "", "An optical drive, per drive: vendor and model on Linux, the drive's root on Windows", PART) \
    X(71295, cdrom, speed, SPEED, "MHz", "The speed of an optical drive", PART) \
    X(71094, chassis, laptop, FLAG, "", "Whether the chassis is a portable one (notebook, laptop, tablet)", REPLACE) \
    X(71222, config, ip, TEXT, "", "A salted hash of the machine's first network address that is not loopback (IPv4 before IPv6)", SETTING) \
    X(71217, config, product_id, TEXT, "", "A product id from the configuration", SETTING) \
    X(71218, config, referrer_id, TEXT, "", "A referrer id from the configuration", SETTING) \
    X(71216, config, registration_option_id, TEXT, "", "A registration option id from the configuration", SETTING) \
    X(71206, config, userid, TEXT, "", "A user id from the configuration", SETTING) \
    X(200, cpu, id, FLAG, "", "The processor's id (carried with the yes/no kind, though it is no yes/no fact)", REPLACE) \
    X(201, cpu, platformid, FLAG, "", "The processor's platform id (carried with the yes/no kind, though it is no yes/no fact)", REPLACE) \
    X(71252, cpu, amd, FLAG, "", "Whether the processor's vendor is AMD (AuthenticAMD)", REPLACE) \
    X(71250, cpu, athlon, FLAG, "", "Whether the processor is an AMD Athlon", REPLACE) \
    X(71253, cpu, celeron, FLAG, "", "Whether the processor is an Intel Celeron", REPLACE) \
    X(71254, cpu, count, COUNT, "", "How many logical processors are online", REPLACE) \
    X(71255, cpu, duron, FLAG, "", "Whether the processor is an AMD Duron", REPLACE) \
    X(71256, cpu, intel, FLAG, "", "Whether the processor's vendor is Intel (GenuineIntel)", REPLACE) \
    X(71296, cpu, manufacturer, TEXT, "", "The processor's vendor id, e.g. GenuineIntel; on Arm the implementer", REPLACE) \
    X(71257, cpu, multiple, FLAG, "", "Whether more than one logical processor is online", REPLACE) \
    X(71061, cpu, name, TEXT, "", "The processor's brand text; its detail adds vendor, family, model and stepping", REPLACE) \
    X(71208, cpu, overclockedspeed, SPEED, "MHz", "The processor's clock when it runs above its rated speed", REPLACE) \
    X(71258, cpu, pentium, FLAG, "", "Whether the processor is an Intel Pentium", REPLACE) \
    X(71062, cpu, speed, SPEED, "MHz", "The processor's clock speed, its highest where the system tells it", REPLACE) \
    X(71065, directx, 3d, FLAG, "", "Whether DirectX offers 3D acceleration", REPLACE) \
    X(71297, directx, adapter, TEXT, "", "The display adapter as DirectX names it", REPLACE) \
    X(71070, directx, driverversion, VERSION, "", "The version of the display driver as DirectX reports it", SETTING) \
    X(71088, directx, hardwarerasterization, FLAG, "", "Whether DirectX rasterizes in hardware", REPLACE) \
    X(71085, directx, hardwaretransformandlighting, FLAG, "", "Whether DirectX transforms and lights in hardware", REPLACE) \
    X(71086, directx, pixelshaderversion, VERSION, "", "The highest pixel shader version DirectX offers", REPLACE) \
    X(71082, directx, version, VERSION, "", "The installed DirectX version", SETTING) \
    X(71089, directx, vertexshaderversion, VERSION, "", "The highest vertex shader version DirectX offers", REPLACE) \
    X(71298, dvd, drive, TEXT, "", "A DVD drive, as the system names it", PART) \
    X(71068, dvd, name, TEXT, "", "Vendor and model of a DVD drive", PART) \
    X(71299, dvd, speed, SPEED, "MHz", "The speed of a DVD drive", PART) \
    X(71079, graphics, colordepth, COUNT, "", "Bits per pixel of the display mode in use", SETTING) \
    X(3, graphics, colors, COUNT, "", "How many colours the display mode in use shows", SETTING) \
    X(71214, graphics, resolution, RESOLUTION, "", "A display's resolution, per display: the mode in use on Windows, the preferred one on Linux", SETTING) \
    X(71076, harddrive, free, SIZE, "MB", "Free space of the file systems on a disk, per disk (per fixed drive on Windows)", PART) \
    X(71075, harddrive, size, SIZE, "MB", "A disk's size, per disk (per fixed drive on Windows)", PART) \
    X(71207, id, computerid, TEXT, "", "The computer's id, as the configuration names it", SETTING) \
    X(5, motherboard, agp, FLAG, "", "Whether the board has an AGP bus", REPLACE) \
    X(6, motherboard, pci, FLAG, "", "Whether the machine has PCI devices", REPLACE) \
    X(7, motherboard, pcix, FLAG, "", "Whether the board has a PCI-X bus", REPLACE) \
    X(8, motherboard, pcie, FLAG, "", "Whether a device of the machine has a PCI Express link", REPLACE) \
    X(71171, motherboard, manufacturer, TEXT, "", "The board's vendor", REPLACE) \
    X(71170, motherboard, model, TEXT, "", "The board's name", REPLACE) \
    X(71259, motherboard, agpslot, FLAG, "", "Whether the board has an AGP slot", REPLACE) \
    X(71300, motherboard, forcewareversion, TEXT, "", "The version text of the board's NVIDIA nForce (ForceWare) drivers", SETTING) \
    X(71301, motherboard, freepcie16, FLAG, "", "Whether a PCI Express x16 slot of the board is free", REPLACE) \
    X(71260, motherboard, pcieslot, FLAG, "", "Whether the board has a PCI Express slot", REPLACE) \
    X(71261, motherboard, pcislot, FLAG, "", "Whether the board has a PCI slot", REPLACE) \
    X(71302, motherboard, sli, FLAG, "", "Whether the board supports NVIDIA SLI", REPLACE) \
    X(71303, motherboard, sliapi, FLAG, "", "Whether the NVIDIA SLI interface is available", REPLACE) \
    X(71304, motherboard, slicapable, FLAG, "", "Whether the board is SLI capable", REPLACE) \
    X(71305, motherboard, slicompatible, FLAG, "", "Whether the board is SLI compatible", REPLACE) \
    X(71306, motherboard, slimode, FLAG, "", "Whether SLI mode is on", REPLACE) \
    X(71307, motherboard, slipossible, FLAG, "", "Whether SLI is possible with the adapters fitted", REPLACE) \
    X(42, motherboard, version, TEXT, "", "The board's version text", REPLACE) \
    X(71069, net, speed, SPEED, "Mbit/s", "A network device's link speed, per device whose link is up", PART) \
    X(71209, networkdevice, mac, TEXT, "", "A salted hash of a network device's hardware address, per device with hardware behind it", PART) \
    X(71308, nvidiadevice, nvidiadeviceid, TEXT, "", "The device id of an NVIDIA adapter", REPLACE) \
    X(71262, os, 2000, FLAG, "", "Whether the system is Windows 2000", SETTING) \
    X(71263, os, 2003, FLAG, "", "Whether the system is Windows Server 2003", SETTING) \
    X(71264, os, 64bit, FLAG, "", "Whether the operating system is a 64-bit one", REPLACE) \
    X(71265, os, 95, FLAG, "", "Whether the system is Windows 95", SETTING) \
    X(71266, os, 98, FLAG, "", "Whether the system is Windows 98", SETTING) \
    X(71309, os, csdversion, VERSION, "", "The version of the latest service pack installed", SETTING) \
    X(100, os, producttype, TEXT, "", "The kind of Windows product: workstation, server or domain controller", SETTING) \
    X(101, os, minorversion, VERSION, "", "The operating system's minor version number", SETTING) \
    X(71310, os, english, FLAG, "", "Whether the system's language is English", SETTING) \
    X(71311, os, languageid, TEXT, "", "The system's language id", SETTING) \
    X(71267, os, me, FLAG, "", "Whether the system is Windows Me", SETTING) \
    X(71268, os, mediacenter, FLAG, "", "Whether the system is a Windows Media Center edition", SETTING) \
    X(71060, os, name, TEXT, "", "The operating system's name, e.g. Debian GNU/Linux 12 (bookworm)", SETTING) \
    X(71269, os, nt, FLAG, "", "Whether the system is of the Windows NT family", SETTING) \
    X(71270, os, se, FLAG, "", "Whether the system is Windows 98 Second Edition", SETTING) \
    X(71312, os, servicepack, TEXT, "", "The name of the latest service pack installed, e.g. Service Pack 3", SETTING) \
    X(71313, os, userlanguageid, TEXT, "", "The user's language id", SETTING) \
    X(71072, os, version, VERSION, "", "The operating system's version", SETTING) \
    X(71251, os, vista, FLAG, "", "Whether the system is Windows Vista", SETTING) \
    X(71271, os, vistabusiness, FLAG, "", "Whether the system is Windows Vista Business", SETTING) \
    X(71272, os, vistaenterprise, FLAG, "", "Whether the system is Windows Vista Enterprise", SETTING) \
    X(71273, os, vistahomebasic, FLAG, "", "Whether the system is Windows Vista Home Basic", SETTING) \
    X(71274, os, vistahomepremium, FLAG, "", "Whether the system is Windows Vista Home Premium", SETTING) \
    X(71275, os, vistaultimate, FLAG, "", "Whether the system is Windows Vista Ultimate", SETTING) \
    X(71276, os, xp, FLAG, "", "Whether the system is Windows XP", SETTING) \
    X(71220, port, agp, FLAG, "", "Whether a display adapter sits on an AGP port, per adapter", REPLACE) \
    X(71090, port, graphics, TEXT, "", "The graphics port of a display adapter, e.g. PCI Express x16, per adapter", REPLACE) \
    X(71314, port, name, TEXT, "", "The name of a display adapter's port", REPLACE) \
    X(71219, port, pci, FLAG, "", "Whether a display adapter sits on a PCI port, per adapter", REPLACE) \
    X(71221, port, pcie, FLAG, "", "Whether a display adapter has a PCI Express link, per adapter", REPLACE) \
    X(71063, ram, size, SIZE, "MB", "Installed memory", PART) \
    X(71174, ram, manufacturer, TEXT, "", "The memory modules' maker", PART) \
    X(71175, ram, model, TEXT, "", "The memory modules' model", PART) \
    X(71315, software, ccloadmgr, FLAG, "", "Whether the ATI Catalyst Control Center is installed", SETTING) \
    X(71193, software, dotnetversion, VERSION, "", "The highest .NET runtime version installed", SETTING) \
    X(71195, software, ffversion, VERSION, "", "The highest Firefox version installed", SETTING) \
    X(71180, software, ieversion, VERSION, "", "The Internet Explorer version installed", SETTING) \
    X(71185, software, mediaplayerversion, VERSION, "", "The Windows Media Player version installed", SETTING) \
    X(71316, software, nforceversion, VERSION, "", "The NVIDIA nForce driver version installed", SETTING) \
    X(71317, software, weicpuscore, COUNT, "", "The Windows Experience Index score of the processor", REPLACE) \
    X(71318, software, weicpusubscore, COUNT, "", "The Windows Experience Index subscore of the processor", REPLACE) \
    X(71319, software, weidiskscore, COUNT, "", "The Windows Experience Index score of the primary disk", REPLACE) \
    X(71320, software, weigamingscore, COUNT, "", "The Windows Experience Index score of gaming graphics", REPLACE) \
    X(71321, software, weigraphicsscore, COUNT, "", "The Windows Experience Index score of desktop graphics", REPLACE) \
    X(71322, software, weimemoryscore, COUNT, "", "The Windows Experience Index score of the memory", REPLACE) \
    X(71323, software, weisystemscore, COUNT, "", "The Windows Experience Index base score of the system", REPLACE) \
    X(71324, software, weivideoencodescore, COUNT, "", "The Windows Experience Index score of video encoding", REPLACE) \
    X(500, sound, adi_driver, VERSION, "", "The sound driver's version, for a card with an Analog Devices codec, per card", SETTING) \
    X(501, sound, idt_driver, VERSION, "", "The sound driver's version, for a card with an IDT codec, per card", SETTING) \
    X(502, sound, realtek_driver, VERSION, "", "The sound driver's version, for a card with a Realtek codec, per card", SETTING) \
    X(503, sound, sigmatel_driver, VERSION, "", "The sound driver's version, for a card with a SigmaTel codec, per card", SETTING) \
    X(71325, sound, creative, FLAG, "", "Whether a sound card comes from Creative, per card", PART) \
    X(71066, sound, name, TEXT, "", "A sound card's name, per card", PART) \
    X(71071, sound, version, VERSION, "", "The sound driver's version, per card", SETTING) \
    X(71092, usb, version, VERSION, "", "The highest USB version among the root hubs", PART) \
    X(71278, video, 3d, FLAG, "", "Whether a display adapter accelerates 3D, per adapter", REPLACE) \
    X(71277, video, ati, FLAG, "", "Whether a display adapter's PCI vendor is ATI/AMD (1002), per adapter", REPLACE) \
    X(71279, video, atifiregl, FLAG, "", "Whether a display adapter is an ATI FireGL, per adapter", REPLACE) \
    X(71280, video, atiintegrated, FLAG, "", "Whether a display adapter is an integrated ATI one, per adapter", REPLACE) \
    X(71281, video, atimobility, FLAG, "", "Whether a display adapter is an ATI Mobility one, per adapter", REPLACE) \
    X(71282, video, atimobilityfiregl, FLAG, "", "Whether a display adapter is an ATI Mobility FireGL, per adapter", REPLACE) \
    X(71283, video, atimobilityradeon, FLAG, "", "Whether a display adapter is an ATI Mobility Radeon, per adapter", REPLACE) \
    X(71284, video, atiradeon, FLAG, "", "Whether a display adapter is an ATI Radeon, per adapter", REPLACE) \
    X(71326, video, bios, TEXT, "", "The video BIOS text of a display adapter, per adapter", REPLACE) \
    X(71105, video, chipset, TEXT, "", "A display adapter's chipset as the PCI ID database names it; its detail holds the PCI ids, per adapter", REPLACE) \
    X(71327, video, dac, TEXT, "", "The DAC type of a display adapter, per adapter", REPLACE) \
    X(71285, video, dedicatedmemory, SIZE, "MB", "A display adapter's own video memory, per adapter", REPLACE) \
    X(71328, video, driver, TEXT, "", "The kernel driver of a display adapter, e.g. amdgpu, per adapter", SETTING) \
    X(71286, video, hardwarerasterization, FLAG, "", "Whether a display adapter rasterizes in hardware, per adapter", REPLACE) \
    X(71287, video, hardwaretransformandlighting, FLAG, "", "Whether a display adapter transforms and lights in hardware, per adapter", REPLACE) \
    X(71288, video, intel, FLAG, "", "Whether a display adapter's PCI vendor is Intel (8086), per adapter", REPLACE) \
    X(71329, video, maxresolution, RESOLUTION, "", "The largest mode of an adapter's connected displays, per adapter", REPLACE) \
    X(71087, video, memory, SIZE, "MB", "A display adapter's video memory, per adapter", REPLACE) \
    X(71330, video, memorysli, SIZE, "MB", "The video memory of adapters joined by SLI", REPLACE) \
    X(71064, video, name, TEXT, "", "A display adapter's maker and marketing name, per adapter", REPLACE) \
    X(71331, video, nvapi, FLAG, "", "Whether NVIDIA's NVAPI is available", REPLACE) \
    X(71332, video, nvdriver, TEXT, "", "The NVIDIA driver version, for NVIDIA adapters, per adapter", SETTING) \
    X(71289, video, nvidia, FLAG, "", "Whether a display adapter's PCI vendor is NVIDIA (10de), per adapter", REPLACE) \
    X(71290, video, pixelshaderversion, VERSION, "", "The highest pixel shader version of a display adapter, per adapter", REPLACE) \
    X(71224, video, pnpdeviceid, TEXT, "", "A display adapter's PCI device id, 4 lower-case hex digits, per adapter", REPLACE) \
    X(71231, video, pnpid, TEXT, "", "A display adapter's hardware id, PCI\\VEN_VVVV&DEV_DDDD&SUBSYS_ssssSSSS&REV_RR, per adapter", REPLACE) \
    X(71333, video, pnpsubdeviceid, TEXT, "", "A display adapter's PCI subsystem device id, 4 lower-case hex digits, per adapter", REPLACE) \
    X(71334, video, pnpsubvendorid, TEXT, "", "A display adapter's PCI subsystem vendor id, 4 lower-case hex digits, per adapter", REPLACE) \
    X(71223, video, pnpvendorid, TEXT, "", "A display adapter's PCI vendor id, 4 lower-case hex digits, per adapter", REPLACE) \
    X(71106, video, sli, FLAG, "", "Whether display adapters run in SLI", REPLACE) \
    X(71335, video, slicapable, FLAG, "", "Whether a display adapter is SLI capable, per adapter", REPLACE) \
    X(71291, video, systemmemory, SIZE, "MB", "The system memory a display adapter may map, per adapter", REPLACE) \
    X(71336, video, version, VERSION, "", "A display adapter's driver version, per adapter", SETTING) \
    X(71292, video, vertexshaderversion, VERSION, "", "The highest vertex shader version of a display adapter, per adapter", REPLACE)
/* clang-format on */

/* The values that move by themselves between two reports of an unchanged machine, X(group, name):
 * the service's change history leaves them out (free disk space; the hashed network address,
 * which follows the address a network hands out). */
#define KVO_VOLATILE_VALUES(X) \
    X(harddrive, free)         \
    X(config, ip)

/* The values that tell one machine's hardware from another's, X(group, name, weight): the service
 * flags a computer id as shared when two of its system reports a day apart or less disagree by a
 * weight of 2 or more. A value disagrees when both reports hold it and no text of the one is a
 * text of the other, so an added disk or network device is no disagreement. One upgrade (memory
 * pulled, a disk swapped, a processor replaced) weighs 1 and stays a change; the network devices'
 * hashed hardware addresses weigh 2, since machines cloned from one image onto identical models
 * differ in nothing else. */
#define KVO_STABLE_VALUES(X)        \
    X(networkdevice, mac, 2)        \
    X(cpu, name, 1)                 \
    X(ram, size, 1)                 \
    X(harddrive, size, 1)           \
    X(motherboard, manufacturer, 1) \
    X(motherboard, model, 1)

#ifdef __cplusplus
#include <string_view>

namespace kvo::values {

struct Value {
    std::string_view id;
    std::string_view group;
    std::string_view name;
    kvo_value_kind kind;
    std::string_view unit;
    std::string_view description;
    kvo_value_fix fix;
};

#define KVO_VALUE_ROW(id, group, name, kind, unit, description, fix) \
    {#id, #group, #name, KVO_KIND_##kind, unit, description, KVO_FIX_##fix},
// Keeps the order of the rows, and its length follows from their number. Being inline, it is one
// object shared by all the source files that include it.
inline constexpr Value kAll[] = {KVO_VALUES(KVO_VALUE_ROW)};
#undef KVO_VALUE_ROW

// A fix as the service and the documents write it: "part", "setting", "replace".
constexpr std::string_view FixWord(kvo_value_fix fix) {
    return fix == KVO_FIX_PART ? "part" : fix == KVO_FIX_SETTING ? "setting" : "replace";
}

// The row of a full name ("cpu.name"); a name missing from the vocabulary fails the build.
consteval Value Named(std::string_view full_name) {
    // A plain scan in row order that runs during compilation, so its length costs nothing at run
    // time. If two rows had the same full name, the first would be returned.
    for (const Value& value : kAll) {
        // "cpu.name" matches with 3 + 1 + 4 = 8 characters and a dot at index 3. The length test
        // is what makes the other tests exact: without it "os.xname" would pass for os.name, since
        // it starts with "os", has the dot in place and ends with "name". It also ensures that the
        // index of the dot lies inside full_name.
        if (full_name.size() == value.group.size() + 1 + value.name.size() &&
            full_name.starts_with(value.group) && full_name[value.group.size()] == '.' &&
            full_name.ends_with(value.name)) {
            // Returned by value, yet the id taken from the temporary stays valid, because the view
            // refers to a literal and not into the Value.
            return value;
        }
    }
    // Reached when no row matched. A throw cannot be part of a constant evaluation, so the
    // compiler rejects the call, and no exception exists at run time.
    throw "not a value of the vocabulary";
}

// The ids that code uses by number.
inline constexpr std::string_view kCpuNameId = Named("cpu.name").id;
inline constexpr std::string_view kCpuSpeedId = Named("cpu.speed").id;
inline constexpr std::string_view kCpuOverclockedSpeedId = Named("cpu.overclockedspeed").id;
inline constexpr std::string_view kOsNameId = Named("os.name").id;
inline constexpr std::string_view kOs64BitId = Named("os.64bit").id;
inline constexpr std::string_view kVideoNameId = Named("video.name").id;
inline constexpr std::string_view kVideoChipsetId = Named("video.chipset").id;
inline constexpr std::string_view kVideoVendorId = Named("video.pnpvendorid").id;
inline constexpr std::string_view kVideoDeviceId = Named("video.pnpdeviceid").id;

// The ids of the volatile values.
#define KVO_VOLATILE_ID(group, name) Named(#group "." #name).id,
inline constexpr std::string_view kVolatileIds[] = {KVO_VOLATILE_VALUES(KVO_VOLATILE_ID)};
#undef KVO_VOLATILE_ID

struct StableValue {
    std::string_view id;
    int weight;
};

// The stable values and the weight of their disagreement.
#define KVO_STABLE_ROW(group, name, weight) {Named(#group "." #name).id, weight},
inline constexpr StableValue kStableValues[] = {KVO_STABLE_VALUES(KVO_STABLE_ROW)};
#undef KVO_STABLE_ROW
inline constexpr int kSharedIdWeight = 2;

}  // namespace kvo::values
#endif

#endif
