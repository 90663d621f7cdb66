// The Windows sources of facts, one per service asked: what each is handed and the sources
// themselves. machine_facts_windows.cpp runs them in this order.
#pragma once

#include "fact.h"
#include "identity_hasher.h"

namespace kvo::detection::windows {

struct SourceContext {
    const IdentityHasher& hasher;
};

using Source = void (*)(const SourceContext& context, Facts& facts);

// CPUID, the registry's ProcessorNameString and ~MHz, GetLogicalProcessorInformation.
void GatherCpu(const SourceContext& context, Facts& facts);
// GlobalMemoryStatusEx.
void GatherMemory(const SourceContext& context, Facts& facts);
// RtlGetVersion, the registry's ProductName, IsWow64Process2 or IsWow64Process.
void GatherOs(const SourceContext& context, Facts& facts);
// GetLogicalDrives, GetDriveTypeA, GetDiskFreeSpaceExA.
void GatherDisks(const SourceContext& context, Facts& facts);
// EnumDisplayDevicesA, EnumDisplaySettingsA; PCI ids from the adapter's hardware id.
void GatherDisplay(const SourceContext& context, Facts& facts);
// waveOutGetDevCapsA.
void GatherSound(const SourceContext& context, Facts& facts);
// GetAdaptersAddresses; addresses only as salted hashes.
void GatherNetwork(const SourceContext& context, Facts& facts);
// Runtimes and browsers the registry records.
void GatherSoftware(const SourceContext& context, Facts& facts);

}  // namespace kvo::detection::windows
