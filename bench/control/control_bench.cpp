// The time of one get_System through IDispatch, as a page's script makes it: the control in its
// registered module, the test detection plug-in answering with 150 records, and a scoring
// web service on loopback.
#include <benchmark/benchmark.h>

#include <string>

#include "control_environment.h"
#include "support/plugin_calls.h"

namespace {

std::string DetectionText() {
    std::string text;
    for (int i = 0; i < 150; ++i) {
        text += std::to_string(71000 + i) + "\tgroup" + std::to_string(i / 10) + "\tname" +
                std::to_string(i) + "\t0\t\t\tvalue " + std::to_string(i) + "\tdetail\r\n";
    }
    return text;
}

// The test plug-ins answer what the environment variables they read say.
struct Page {
    Page() { calls.Answer("KVO_TEST_DETECTION_TEXT", DetectionText()); }
    kvo::testing::PluginCalls calls;
    kvo::bench::ControlEnvironment environment{
        KVO_MODULE_PATH, {KVO_TEST_DETECTION_PATH, "2.0.0.14", KVO_TEST_ANALYSIS_PATH, "1.0.2.7"}};
};

void BM_GetSystemThroughIDispatch(benchmark::State& state) {
    static Page page;
    kvo::bench::ControlEnvironment& environment = page.environment;
    if (!environment.Ready()) {
        state.SkipWithError("the control did not start its session");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(environment.GetSystem());
    }
}
// A fixed number of iterations keeps runs comparable.
BENCHMARK(BM_GetSystemThroughIDispatch)
    ->Iterations(10)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
