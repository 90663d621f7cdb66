#include "sources/cpu/cpu_identity.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cstring>

#include "reading/text_tools.h"

namespace kvo::detection {

#if defined(__x86_64__) || defined(__i386__)
// The highest leaves are taken from the answers that carry them.
std::optional<CpuIdentity> IdentityFromCpuid() {
    unsigned regs[4] = {};
    if (__get_cpuid(0, &regs[0], &regs[1], &regs[2], &regs[3]) == 0) {
        return std::nullopt;
    }
    unsigned max_leaf = regs[0];
    CpuIdentity identity;
    char vendor[13] = {};
    std::memcpy(vendor, &regs[1], 4);
    std::memcpy(vendor + 4, &regs[3], 4);
    std::memcpy(vendor + 8, &regs[2], 4);
    identity.vendor = vendor;

    if (max_leaf >= 1) {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        __cpuid(1, eax, ebx, ecx, edx);
        unsigned base_family = (eax >> 8) & 0xf;
        unsigned base_model = (eax >> 4) & 0xf;
        unsigned family = base_family == 0xf ? base_family + ((eax >> 20) & 0xff) : base_family;
        unsigned model = base_family == 0x6 || base_family == 0xf
                             ? base_model + (((eax >> 16) & 0xf) << 4)
                             : base_model;
        identity.family = family;
        identity.model = model;
        identity.stepping = eax & 0xf;
    }
    if (static_cast<unsigned>(__get_cpuid_max(0x80000000, nullptr)) >= 0x80000004u) {
        char brand[49] = {};
        for (std::size_t leaf = 0; leaf < 3; ++leaf) {
            __cpuid(0x80000002 + static_cast<unsigned>(leaf), regs[0], regs[1], regs[2], regs[3]);
            std::memcpy(brand + leaf * 16, regs, 16);
        }
        identity.brand = CollapseBlanks(brand);
    }
    return identity;
}
#else

std::optional<CpuIdentity> IdentityFromCpuid() {
    return std::nullopt;
}
#endif

std::string ScoreDetail(const CpuIdentity& cpu) {
    if (cpu.vendor.empty() || !cpu.family || !cpu.model || !cpu.stepping) {
        return cpu.brand;
    }
    return cpu.brand + " (" + cpu.vendor + " family " + std::to_string(*cpu.family) + " model " +
           std::to_string(*cpu.model) + " stepping " + std::to_string(*cpu.stepping) + ")";
}

}  // namespace kvo::detection
