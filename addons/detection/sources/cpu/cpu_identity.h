// What CPUID tells of the processor on both platforms (vendor, brand, family, model and stepping)
// and the text the score exchange matches a processor by: the cpu.name record's detail.
#pragma once

#include <optional>
#include <string>

namespace kvo::detection {

struct CpuIdentity {
    std::string brand;
    std::string vendor;  // e.g. "GenuineIntel"
    std::optional<unsigned> family, model, stepping;
};

#if defined(__x86_64__) || defined(__i386__)
inline constexpr bool kHasCpuid = true;
#else
inline constexpr bool kHasCpuid = false;
#endif

// Each CPUID traps to the hypervisor on a virtual machine, so every leaf is asked once. None
// without CPUID.
std::optional<CpuIdentity> IdentityFromCpuid();

// The brand, followed by the vendor, family, model and stepping in brackets when all are known.
std::string ScoreDetail(const CpuIdentity& cpu);

}  // namespace kvo::detection
