// Further system requests in one page, as a page's script makes them through IDispatch, with
// this machine's own records: the control in its registered module, the detection and analysis
// plug-ins of this build, and a scoring web service on loopback. The argument is how many
// requests the page made before the timed ones; the time must not grow with it.
#include <benchmark/benchmark.h>

#include "control_environment.h"
#include "session/library_version.h"

namespace {

kvo::bench::ControlEnvironment& Page() {
    static kvo::bench::ControlEnvironment environment(
        KVO_MODULE_PATH, {KVO_DETECTION_PLUGIN, kvo::GetFileVersion(KVO_DETECTION_PLUGIN),
                          KVO_ANALYSIS_PLUGIN, kvo::GetFileVersion(KVO_ANALYSIS_PLUGIN)});
    return environment;
}

void BM_FurtherSystemRequest(benchmark::State& state) {
    kvo::bench::ControlEnvironment& page = Page();
    if (!page.Ready()) {
        state.SkipWithError("the control did not start its session");
        return;
    }
    static std::int64_t made = 1;
    for (; made < state.range(0); ++made) {
        page.GetSystem();
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(page.GetSystem());
    }
    made += static_cast<std::int64_t>(state.iterations());
}
BENCHMARK(BM_FurtherSystemRequest)
    ->Arg(1)
    ->Arg(200)
    ->Arg(2000)
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
