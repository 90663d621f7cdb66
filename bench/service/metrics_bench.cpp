// What one request's counting costs on the loop thread that answers it (ServiceMetrics'
// CountRequest, alone and from many threads at once), and what one scrape's text costs with
// every endpoint counted. run-metrics-overhead.sh measures the whole service beside an older one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "metrics/service_metrics.h"

namespace {

using kvo::service::ServiceMetrics;

void BM_CountRequest(benchmark::State& state) {
    ServiceMetrics& metrics = ServiceMetrics::Instance();
    const std::size_t endpoint = metrics.Endpoint("/kelvora.ws/KVOWebService.asmx");
    for (auto _ : state) {
        metrics.CountRequest(endpoint, 200, std::chrono::microseconds(120));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CountRequest)->ThreadRange(1, 16)->UseRealTime();

void BM_ScrapeText(benchmark::State& state) {
    ServiceMetrics& metrics = ServiceMetrics::Instance();
    for (std::size_t i = 0; i < 40; ++i) {
        const std::size_t endpoint = metrics.Endpoint("/bench/" + std::to_string(i));
        for (const int status : {200, 404, 503}) {
            metrics.CountRequest(endpoint, status, std::chrono::microseconds(300));
        }
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(metrics.Text());
    }
}
BENCHMARK(BM_ScrapeText);

}  // namespace
