// Each source of the detection plug-in on its own, on this machine, so a slow one shows by name;
// "facts" is how many facts it gathered. Sources that find nothing here should cost next to
// nothing.
#include <benchmark/benchmark.h>

#include <string>

#include "sources/cpu/cpu.h"
#include "sources/disk/disk.h"
#include "sources/dmi/dmi.h"
#include "sources/gpu/gpu.h"
#include "sources/memory/memory.h"
#include "sources/network/network.h"
#include "sources/os/os.h"
#include "sources/software/software.h"
#include "sources/sound/sound.h"
#include "sources/source_context_linux.h"
#include "sources/usb/usb.h"
#include "watches/device_memo.h"
#include "watches/missing_paths.h"
#include "watches/mount_watch.h"

namespace {

using kvo::detection::Facts;
using kvo::detection::Source;

void BM_Source(benchmark::State& state, Source source) {
    // As the plug-in reads the live machine from its second detection on: with the memos, the
    // watches asked once here (their one poll a detection is not any source's).
    kvo::detection::MountWatch::Instance().Refresh();
    kvo::detection::MissingPaths::Instance().Refresh(
        kvo::detection::MountWatch::Instance().Changes());
    kvo::detection::FileReader files("/", &kvo::detection::DeviceMemo::Instance(),
                                     &kvo::detection::MissingPaths::Instance());
    kvo::detection::IdentityHasher hasher(std::string(32, 's'));
    Facts facts;
    for (auto _ : state) {
        kvo::detection::PciIds pci_ids(files);
        kvo::detection::SourceContext context{files, pci_ids, hasher};
        facts.clear();
        source(context, facts);
        benchmark::DoNotOptimize(facts.data());
    }
    state.counters["facts"] = static_cast<double>(facts.size());
}

BENCHMARK_CAPTURE(BM_Source, cpu, kvo::detection::GatherCpu)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Source, memory, kvo::detection::GatherMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Source, os, kvo::detection::GatherOs)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Source, disk, kvo::detection::GatherDisk)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Source, dmi, kvo::detection::GatherDmi)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Source, gpu, kvo::detection::GatherGpu)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Source, sound, kvo::detection::GatherSound)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Source, usb, kvo::detection::GatherUsb)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Source, network, kvo::detection::GatherNetwork)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Source, software, kvo::detection::GatherSoftware)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
