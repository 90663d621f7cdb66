/* The vocabulary of detected values, shared by the control, the plug-ins and the service: one row
 * per value, X(id, group, name, kind, unit). The id is the decimal text a detection record carries,
 * group.name the value's full name, kind how it reads and compares, unit what its number counts
 * (empty for texts, flags, versions and resolutions). Expand the rows with a macro of your own:
 *
 *     #define KVO_VALUE_NAME(id, group, name, kind, unit) #group "." #name,
 *     const char* names[] = {KVO_VALUES(KVO_VALUE_NAME)};
 *
 * Kinds: TEXT names and identifiers; SIZE MB (2^20 bytes); COUNT counts and scores; FLAG "true" or
 * "false"; SPEED MHz (net.speed Mbit/s); VERSION dotted numbers; RESOLUTION WIDTHxHEIGHT. */
#ifndef KVO_VALUES_H
#define KVO_VALUES_H

// Turns one list of rows into a table that C++ code can search while compiling. KVO_VALUES applies
// a caller's macro to the rows, and the C++ part uses it to build kAll. Named looks a full name up
// in kAll, and the id constants at the end take their text from the row it finds. C code gets the
// kinds and the row list but not the table or the lookup, so a change to a row reaches both
// languages from one place.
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

/* clang-format off */
#define KVO_VALUES(X) \
    X(71294, bios, manufacturer, TEXT, "") \
    X(1, bios, version, VERSION, "") \
    X(2, bios, name, TEXT, "") \
    X(71093, cdrom, name, TEXT, "") \
    X(71295, cdrom, speed, SPEED, "MHz") \
    X(71094, chassis, laptop, FLAG, "") \
    X(71222, config, ip, TEXT, "") \
    X(71217, config, product_id, TEXT, "") \
    X(71218, config, referrer_id, TEXT, "") \
    X(71216, config, registration_option_id, TEXT, "") \
    X(71206, config, userid, TEXT, "") \
    X(200, cpu, id, FLAG, "") \
    X(201, cpu, platformid, FLAG, "") \
    X(71252, cpu, amd, FLAG, "") \
    X(71250, cpu, athlon, FLAG, "") \
    X(71253, cpu, celeron, FLAG, "") \
    X(71254, cpu, count, COUNT, "") \
    X(71255, cpu, duron, FLAG, "") \
    X(71256, cpu, intel, FLAG, "") \
    X(71296, cpu, manufacturer, TEXT, "") \
    X(71257, cpu, multiple, FLAG, "") \
    X(71061, cpu, name, TEXT, "") \
    X(71208, cpu, overclockedspeed, SPEED, "MHz") \
    X(71258, cpu, pentium, FLAG, "") \
    X(71062, cpu, speed, SPEED, "MHz") \
    X(71065, directx, 3d, FLAG, "") \
    X(71297, directx, adapter, TEXT, "") \
    X(71070, directx, driverversion, VERSION, "") \
    X(71088, directx, hardwarerasterization, FLAG, "") \
    X(71085, directx, hardwaretransformandlighting, FLAG, "") \
    X(71086, directx, pixelshaderversion, VERSION, "") \
    X(71082, directx, version, VERSION, "") \
    X(71089, directx, vertexshaderversion, VERSION, "") \
    X(71298, dvd, drive, TEXT, "") \
    X(71068, dvd, name, TEXT, "") \
    X(71299, dvd, speed, SPEED, "MHz") \
    X(71079, graphics, colordepth, COUNT, "") \
    X(3, graphics, colors, COUNT, "") \
    X(71214, graphics, resolution, RESOLUTION, "") \
    X(71076, harddrive, free, SIZE, "MB") \
    X(71075, harddrive, size, SIZE, "MB") \
    X(71207, id, computerid, TEXT, "") \
    X(5, motherboard, agp, FLAG, "") \
    X(6, motherboard, pci, FLAG, "") \
    X(7, motherboard, pcix, FLAG, "") \
    X(8, motherboard, pcie, FLAG, "") \
    X(71171, motherboard, manufacturer, TEXT, "") \
    X(71170, motherboard, model, TEXT, "") \
    X(71259, motherboard, agpslot, FLAG, "") \
    X(71300, motherboard, forcewareversion, TEXT, "") \
    X(71301, motherboard, freepcie16, FLAG, "") \
    X(71260, motherboard, pcieslot, FLAG, "") \
    X(71261, motherboard, pcislot, FLAG, "") \
    X(71302, motherboard, sli, FLAG, "") \
    X(71303, motherboard, sliapi, FLAG, "") \
    X(71304, motherboard, slicapable, FLAG, "") \
    X(71305, motherboard, slicompatible, FLAG, "") \
    X(71306, motherboard, slimode, FLAG, "") \
    X(71307, motherboard, slipossible, FLAG, "") \
    X(42, motherboard, version, TEXT, "") \
    X(71069, net, speed, SPEED, "Mbit/s") \
    X(71209, networkdevice, mac, TEXT, "") \
    X(71308, nvidiadevice, nvidiadeviceid, TEXT, "") \
    X(71262, os, 2000, FLAG, "") \
    X(71263, os, 2003, FLAG, "") \
    X(71264, os, 64bit, FLAG, "") \
    X(71265, os, 95, FLAG, "") \
    X(71266, os, 98, FLAG, "") \
    X(71309, os, csdversion, VERSION, "") \
    X(100, os, producttype, TEXT, "") \
    X(101, os, minorversion, VERSION, "") \
    X(71310, os, english, FLAG, "") \
    X(71311, os, languageid, TEXT, "") \
    X(71267, os, me, FLAG, "") \
    X(71268, os, mediacenter, FLAG, "") \
    X(71060, os, name, TEXT, "") \
    X(71269, os, nt, FLAG, "") \
    X(71270, os, se, FLAG, "") \
    X(71312, os, servicepack, TEXT, "") \
    X(71313, os, userlanguageid, TEXT, "") \
    X(71072, os, version, VERSION, "") \
    X(71251, os, vista, FLAG, "") \
    X(71271, os, vistabusiness, FLAG, "") \
    X(71272, os, vistaenterprise, FLAG, "") \
    X(71273, os, vistahomebasic, FLAG, "") \
    X(71274, os, vistahomepremium, FLAG, "") \
    X(71275, os, vistaultimate, FLAG, "") \
    X(71276, os, xp, FLAG, "") \
    X(71220, port, agp, FLAG, "") \
    X(71090, port, graphics, TEXT, "") \
    X(71314, port, name, TEXT, "") \
    X(71219, port, pci, FLAG, "") \
    X(71221, port, pcie, FLAG, "") \
    X(71063, ram, size, SIZE, "MB") \
    X(71174, ram, manufacturer, TEXT, "") \
    X(71175, ram, model, TEXT, "") \
    X(71315, software, ccloadmgr, FLAG, "") \
    X(71193, software, dotnetversion, VERSION, "") \
    X(71195, software, ffversion, VERSION, "") \
    X(71180, software, ieversion, VERSION, "") \
    X(71185, software, mediaplayerversion, VERSION, "") \
    X(71316, software, nforceversion, VERSION, "") \
    X(71317, software, weicpuscore, COUNT, "") \
    X(71318, software, weicpusubscore, COUNT, "") \
    X(71319, software, weidiskscore, COUNT, "") \
    X(71320, software, weigamingscore, COUNT, "") \
    X(71321, software, weigraphicsscore, COUNT, "") \
    X(71322, software, weimemoryscore, COUNT, "") \
    X(71323, software, weisystemscore, COUNT, "") \
    X(71324, software, weivideoencodescore, COUNT, "") \
    X(500, sound, adi_driver, VERSION, "") \
    X(501, sound, idt_driver, VERSION, "") \
    X(502, sound, realtek_driver, VERSION, "") \
    X(503, sound, sigmatel_driver, VERSION, "") \
    X(71325, sound, creative, FLAG, "") \
    X(71066, sound, name, TEXT, "") \
    X(71071, sound, version, VERSION, "") \
    X(71092, usb, version, VERSION, "") \
    X(71278, video, 3d, FLAG, "") \
    X(71277, video, ati, FLAG, "") \
    X(71279, video, atifiregl, FLAG, "") \
    X(71280, video, atiintegrated, FLAG, "") \
    X(71281, video, atimobility, FLAG, "") \
    X(71282, video, atimobilityfiregl, FLAG, "") \
    X(71283, video, atimobilityradeon, FLAG, "") \
    X(71284, video, atiradeon, FLAG, "") \
    X(71326, video, bios, TEXT, "") \
    X(71105, video, chipset, TEXT, "") \
    X(71327, video, dac, TEXT, "") \
    X(71285, video, dedicatedmemory, SIZE, "MB") \
    X(71328, video, driver, TEXT, "") \
    X(71286, video, hardwarerasterization, FLAG, "") \
    X(71287, video, hardwaretransformandlighting, FLAG, "") \
    X(71288, video, intel, FLAG, "") \
    X(71329, video, maxresolution, RESOLUTION, "") \
    X(71087, video, memory, SIZE, "MB") \
    X(71330, video, memorysli, SIZE, "MB") \
    X(71064, video, name, TEXT, "") \
    X(71331, video, nvapi, FLAG, "") \
    X(71332, video, nvdriver, TEXT, "") \
    X(71289, video, nvidia, FLAG, "") \
    X(71290, video, pixelshaderversion, VERSION, "") \
    X(71224, video, pnpdeviceid, TEXT, "") \
    X(71231, video, pnpid, TEXT, "") \
    X(71333, video, pnpsubdeviceid, TEXT, "") \
    X(71334, video, pnpsubvendorid, TEXT, "") \
    X(71223, video, pnpvendorid, TEXT, "") \
    X(71106, video, sli, FLAG, "") \
    X(71335, video, slicapable, FLAG, "") \
    X(71291, video, systemmemory, SIZE, "MB") \
    X(71336, video, version, VERSION, "") \
    X(71292, video, vertexshaderversion, VERSION, "")
/* clang-format on */

#ifdef __cplusplus
#include <string_view>

namespace kvo::values {

// One row as text. In kAll the views refer to string literals, which last for the whole program,
// so a Value or one of its views can be copied and kept freely. The members must stay in the order
// in which KVO_VALUE_ROW lists them, because the rows are filled by position.
struct Value {
    // Kept as decimal text, so it can be compared with a record's id field without parsing.
    std::string_view id;
    std::string_view group;
    // Unique only together with the group: "name" occurs under cpu, os and video, among others.
    std::string_view name;
    kvo_value_kind kind;
    std::string_view unit;
};

// Makes X(71062, cpu, speed, SPEED, "MHz") into {"71062", "cpu", "speed", KVO_KIND_SPEED, "MHz"}.
// Id, group and name are turned into strings rather than pasted into identifiers, which is what
// lets names such as 3d and 64bit begin with a digit. The unit is already a literal and passes
// through unchanged, and the trailing comma separates the rows.
#define KVO_VALUE_ROW(id, group, name, kind, unit) {#id, #group, #name, KVO_KIND_##kind, unit},
// Keeps the order of the rows, and its length follows from their number. Being inline, it is one
// object shared by all the source files that include it.
inline constexpr Value kAll[] = {KVO_VALUES(KVO_VALUE_ROW)};
#undef KVO_VALUE_ROW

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
// Resolves to "71062". Going through the name means that a row given another id carries its
// constant along, while a renamed row stops the build here.
inline constexpr std::string_view kCpuSpeedId = Named("cpu.speed").id;
// A row of its own, "71208", beside the plain speed's "71062"; both are in MHz.
inline constexpr std::string_view kCpuOverclockedSpeedId = Named("cpu.overclockedspeed").id;
inline constexpr std::string_view kOsNameId = Named("os.name").id;
// The name part begins with a digit, which is fine inside the string. Resolves to "71264".
inline constexpr std::string_view kOs64BitId = Named("os.64bit").id;
inline constexpr std::string_view kVideoNameId = Named("video.name").id;
// Differs from the video.name row: this is "71105", that one "71064".
inline constexpr std::string_view kVideoChipsetId = Named("video.chipset").id;
// The row's name is pnpvendorid, not vendorid, and the string must match it exactly. Resolves to
// "71223".
inline constexpr std::string_view kVideoVendorId = Named("video.pnpvendorid").id;
// Takes video.pnpdeviceid, "71224"; video.pnpid and video.pnpsubdeviceid are separate rows with
// their own ids.
inline constexpr std::string_view kVideoDeviceId = Named("video.pnpdeviceid").id;

}  // namespace kvo::values
#endif

#endif
