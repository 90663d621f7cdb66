#include "sources/cpu/cpu.h"

#include <array>
#include <optional>
#include <tuple>

#include "reading/text_tools.h"
#include "sources/cpu/cpu_identity.h"
#include "sources/source_context_linux.h"

namespace kvo::detection {

namespace {

// The processor cannot change under a running process, and CPUID traps to the hypervisor on a
// virtual machine: it is asked once.
const std::optional<CpuIdentity>& LiveIdentity() {
    static const std::optional<CpuIdentity> identity = IdentityFromCpuid();
    return identity;
}

// Arm processors name no brand in /proc/cpuinfo, only their implementer and part numbers.
struct ArmImplementer {
    std::uint64_t code;
    std::string_view name;
};

struct ArmPart {
    std::uint64_t implementer;
    std::uint64_t part;
    std::string_view name;
};

constexpr std::array<ArmImplementer, 9> kArmImplementers = {{
    {0x41, "ARM"},
    {0x42, "Broadcom"},
    {0x43, "Cavium"},
    {0x46, "Fujitsu"},
    {0x48, "HiSilicon"},
    {0x4e, "NVIDIA"},
    {0x51, "Qualcomm"},
    {0x61, "Apple"},
    {0xc0, "Ampere"},
}};

constexpr std::array<ArmPart, 16> kArmParts = {{
    {0x41, 0xd03, "Cortex-A53"},
    {0x41, 0xd04, "Cortex-A35"},
    {0x41, 0xd05, "Cortex-A55"},
    {0x41, 0xd07, "Cortex-A57"},
    {0x41, 0xd08, "Cortex-A72"},
    {0x41, 0xd09, "Cortex-A73"},
    {0x41, 0xd0a, "Cortex-A75"},
    {0x41, 0xd0b, "Cortex-A76"},
    {0x41, 0xd0c, "Neoverse-N1"},
    {0x41, 0xd0d, "Cortex-A77"},
    {0x41, 0xd40, "Neoverse-V1"},
    {0x41, 0xd41, "Cortex-A78"},
    {0x41, 0xd44, "Cortex-X1"},
    {0x41, 0xd46, "Cortex-A510"},
    {0x41, 0xd47, "Cortex-A710"},
    {0x41, 0xd49, "Neoverse-N2"},
}};

// "ARM Cortex-A72"; the implementer alone for parts the table lacks; empty when unknown.
std::pair<std::string, std::string> ArmIdentity(std::string_view block) {
    std::optional<std::uint64_t> implementer =
        ParseNumber(FindColonField(block, "CPU implementer"), 16);
    std::optional<std::uint64_t> part = ParseNumber(FindColonField(block, "CPU part"), 16);
    std::string vendor;
    for (const ArmImplementer& known : kArmImplementers) {
        if (implementer && known.code == *implementer) {
            vendor = known.name;
        }
    }
    std::string brand = vendor;
    for (const ArmPart& known : kArmParts) {
        if (implementer && part && known.implementer == *implementer && known.part == *part) {
            brand += " " + std::string(known.name);
        }
    }
    return {brand, vendor};
}

std::optional<unsigned> Number(const std::string& text) {
    std::optional<std::uint64_t> value = ParseNumber(text);
    return value ? std::optional<unsigned>(static_cast<unsigned>(*value)) : std::nullopt;
}

// The first processor's block of /proc/cpuinfo (x86 field names, with the names other
// architectures use for the brand).
CpuIdentity IdentityFromCpuinfo(std::string_view cpuinfo) {
    std::string_view first = cpuinfo.substr(0, cpuinfo.find("\n\n"));
    CpuIdentity identity;
    identity.vendor = FindColonField(first, "vendor_id");
    for (const char* key : {"model name", "cpu model", "cpu", "Processor"}) {
        if (identity.brand.empty()) {
            identity.brand = CollapseBlanks(FindColonField(first, key));
        }
    }
    if (identity.brand.empty()) {
        std::tie(identity.brand, identity.vendor) = ArmIdentity(first);
    }
    identity.family = Number(FindColonField(first, "cpu family"));
    identity.model = Number(FindColonField(first, "model"));
    identity.stepping = Number(FindColonField(first, "stepping"));
    return identity;
}

// Counts the CPUs of a kernel list such as "0-3,8-11".
unsigned CountCpuList(std::string_view list) {
    unsigned count = 0;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t comma = std::min(list.find(',', start), list.size());
        std::string_view range = list.substr(start, comma - start);
        std::size_t dash = range.find('-');
        std::optional<std::uint64_t> low = ParseNumber(range.substr(0, dash));
        std::optional<std::uint64_t> high =
            dash == std::string_view::npos ? low : ParseNumber(range.substr(dash + 1));
        if (low && high && *high >= *low) {
            count += static_cast<unsigned>(*high - *low + 1);
        }
        start = comma + 1;
    }
    return count;
}

// The online list, else the processors /proc/cpuinfo lists (when it is read at all).
unsigned CountCpus(const FileReader& files, bool read_cpuinfo) {
    if (unsigned online = CountCpuList(files.ReadLine("/sys/devices/system/cpu/online"))) {
        return online;
    }
    if (!read_cpuinfo) {
        return 0;
    }
    const std::string cpuinfo = files.Read("/proc/cpuinfo").value_or("");
    unsigned count = 0;
    for (std::string_view line : SplitLines(cpuinfo)) {
        if (line.starts_with("processor") && line.find(':') != std::string_view::npos) {
            ++count;
        }
    }
    return count;
}

// The highest rated frequency in MHz: cpufreq's maximum, else what /proc/cpuinfo reports.
std::optional<std::uint64_t> SpeedMhz(const FileReader& files, bool has_cpufreq,
                                      const std::string& cpuinfo) {
    if (has_cpufreq) {
        if (auto khz = ParseNumber(
                files.ReadLine("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"))) {
            return (*khz + 500) / 1000;
        }
    }
    std::string mhz = FindColonField(cpuinfo.substr(0, cpuinfo.find("\n\n")), "cpu MHz");
    std::size_t dot = mhz.find('.');
    std::optional<std::uint64_t> whole = ParseNumber(mhz.substr(0, dot));
    if (whole && dot != std::string::npos && dot + 1 < mhz.size() && mhz[dot + 1] >= '5') {
        ++*whole;
    }
    return whole;
}

}  // namespace

void GatherCpu(const SourceContext& context, Facts& facts) {
    const FileReader& files = context.files;
    bool has_cpufreq = files.Exists("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
    // /proc/cpuinfo is the slowest file here, the kernel writing it out processor by processor
    // until the read is filled. The live machine reads it only when the speed must come from it
    // (no cpufreq) or CPUID names no brand (the kernel's table then does); its first processor's
    // block then names the processor too, the same CPUID leaves written out by the kernel, so
    // CPUID, which traps to the hypervisor on a virtual machine, is not asked. x86 kernels write
    // the naming fields and the speed within the block's first few hundred bytes; a read that
    // small has the kernel write out the first processor alone.
    constexpr std::size_t kNamingAndSpeedWithin = 1024;
    const bool live = files.IsLive();
    const CpuIdentity* cpuid =
        live && has_cpufreq && LiveIdentity() && !LiveIdentity()->brand.empty() ? &*LiveIdentity()
                                                                                : nullptr;
    std::string cpuinfo;
    if (cpuid == nullptr) {
        cpuinfo =
            files
                .Read("/proc/cpuinfo",
                      live && kHasCpuid ? kNamingAndSpeedWithin : FileReader::kDefaultLimit, "\n\n")
                .value_or("");
    }
    CpuIdentity cpu = cpuid != nullptr ? *cpuid : IdentityFromCpuinfo(cpuinfo);

    bool intel = cpu.vendor == "GenuineIntel";
    bool amd = cpu.vendor == "AuthenticAMD";
    facts.push_back({Key("cpu.name"), 0, cpu.brand, ScoreDetail(cpu)});
    facts.push_back({Key("cpu.manufacturer"), 0, cpu.vendor, {}});
    if (!cpu.vendor.empty()) {
        facts.push_back({Key("cpu.intel"), 0, Bool(intel), {}});
        facts.push_back({Key("cpu.amd"), 0, Bool(amd), {}});
    }
    if (!cpu.brand.empty()) {
        facts.push_back(
            {Key("cpu.celeron"), 0, Bool(intel && ContainsNoCase(cpu.brand, "celeron")), {}});
        facts.push_back(
            {Key("cpu.pentium"), 0, Bool(intel && ContainsNoCase(cpu.brand, "pentium")), {}});
        facts.push_back(
            {Key("cpu.athlon"), 0, Bool(amd && ContainsNoCase(cpu.brand, "athlon")), {}});
        facts.push_back({Key("cpu.duron"), 0, Bool(amd && ContainsNoCase(cpu.brand, "duron")), {}});
    }
    if (unsigned count = CountCpus(files, cpuid == nullptr)) {
        facts.push_back({Key("cpu.count"), 0, std::to_string(count), {}});
        facts.push_back({Key("cpu.multiple"), 0, Bool(count > 1), {}});
    }
    if (std::optional<std::uint64_t> mhz = SpeedMhz(files, has_cpufreq, cpuinfo); mhz && *mhz > 0) {
        facts.push_back({Key("cpu.speed"), 0, std::to_string(*mhz), {}});
    }
}

}  // namespace kvo::detection
