/*
 * Builds the processor facts on Windows by merging CPUID with the registry key of processor 0 into
 * one CpuIdentity. The registry's name replaces the CPUID brand, while its vendor is used only if
 * CPUID gave none. Both must be settled before the first fact is pushed, because the maker flags,
 * the family flags and the score detail are derived from them. Name and manufacturer are pushed
 * even when empty; the other facts are left out when their input is missing.
 */
#include "sources/cpu/cpu.h"

#include <windows.h>

#include <bit>
#include <vector>

#include "reading/registry_reader.h"
#include "reading/text_tools.h"
#include "records/value_key.h"
#include "sources/cpu/cpu_identity.h"
#include "sources/source_context_windows.h"

namespace kvo::detection {

namespace {

constexpr const char* kProcessorKey = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

// Logical processors: the bits of every core's processor mask.
unsigned LogicalProcessors() {
    DWORD length = 0;
    // Called without a buffer only to learn the size: the call fails, but writes the bytes it
    // needs into length.
    GetLogicalProcessorInformation(nullptr, &length);
    if (length == 0) {
        return 0;
    }
    std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> infos(
        length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
    // Restated in whole records, so the second call is never told of more room than the vector
    // has.
    length = static_cast<DWORD>(infos.size() * sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
    if (infos.empty() || !GetLogicalProcessorInformation(infos.data(), &length)) {
        return 0;
    }
    unsigned count = 0;
    for (const SYSTEM_LOGICAL_PROCESSOR_INFORMATION& info : infos) {
        if (info.Relationship == RelationProcessorCore) {
            // A core with two hardware threads has two bits set and adds 2, so four such cores
            // give 8. Records of caches, packages and NUMA nodes repeat the same bits and would
            // count them twice.
            count += static_cast<unsigned>(std::popcount(info.ProcessorMask));
        }
    }
    return count;
}

}  // namespace

void GatherCpu(const SourceContext& /*context*/, Facts& facts) {
    CpuIdentity cpu = IdentityFromCpuid().value_or(CpuIdentity{});
    // The registry's name is what Windows shows; CPUID's brand stands in where it has none.
    if (std::string shown =
            CollapseBlanks(RegistryReader::Text(kProcessorKey, "ProcessorNameString").value_or(""));
        !shown.empty()) {
        cpu.brand = shown;
    }
    if (cpu.vendor.empty()) {
        cpu.vendor = RegistryReader::Text(kProcessorKey, "VendorIdentifier").value_or("");
    }
    const std::string& brand = cpu.brand;
    bool intel = cpu.vendor == "GenuineIntel";
    bool amd = cpu.vendor == "AuthenticAMD";
    // The score exchange matches the processor by this detail, as on Linux.
    facts.push_back({Key("cpu.name"), 0, brand, ScoreDetail(cpu)});
    facts.push_back({Key("cpu.manufacturer"), 0, cpu.vendor, {}});
    // With no vendor both flags would come out false, which would wrongly say that the maker is
    // known to be another.
    if (!cpu.vendor.empty()) {
        facts.push_back({Key("cpu.intel"), 0, Bool(intel), {}});
        facts.push_back({Key("cpu.amd"), 0, Bool(amd), {}});
    }
    if (!brand.empty()) {
        facts.push_back(
            {Key("cpu.celeron"), 0, Bool(intel && ContainsNoCase(brand, "celeron")), {}});
        facts.push_back(
            {Key("cpu.pentium"), 0, Bool(intel && ContainsNoCase(brand, "pentium")), {}});
        facts.push_back({Key("cpu.athlon"), 0, Bool(amd && ContainsNoCase(brand, "athlon")), {}});
        facts.push_back({Key("cpu.duron"), 0, Bool(amd && ContainsNoCase(brand, "duron")), {}});
    }
    // Zero means the count failed, so neither fact is pushed.
    if (unsigned count = LogicalProcessors()) {
        facts.push_back({Key("cpu.count"), 0, std::to_string(count), {}});
        facts.push_back({Key("cpu.multiple"), 0, Bool(count > 1), {}});
    }
    if (std::optional<std::uint32_t> mhz = RegistryReader::Number(kProcessorKey, "~MHz");
        mhz && *mhz > 0) {
        facts.push_back({Key("cpu.speed"), 0, std::to_string(*mhz), {}});
    }
}

}  // namespace kvo::detection
