// The detection plug-in's GetSystem call in process: on this machine and on the fake desktop
// tree (three adapters, two sound cards, the PCI ID database read for names). The counter
// "records" is the number of records of one answer.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <kvo/plugin.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

struct Plugin {
    Plugin() {
        void* handle = dlopen(KVO_DETECTION_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::abort();
        }
        set_config = reinterpret_cast<KvoSetConfigFunction>(dlsym(handle, "SetConfig"));
        get_system = reinterpret_cast<KvoGetSystemFunction>(dlsym(handle, "GetSystem"));
    }
    KvoSetConfigFunction set_config;
    KvoGetSystemFunction get_system;
};

Plugin& LoadedPlugin() {
    static Plugin plugin;
    return plugin;
}

void Detect(benchmark::State& state, const std::string& items) {
    Plugin& plugin = LoadedPlugin();
    std::string config = "<?xml version=\"1.0\"?><config>" + items + "</config>\n";
    if (plugin.set_config(config.c_str()) != 0) {
        state.SkipWithError("SetConfig refused");
        return;
    }
    const char* text = nullptr;
    for (auto _ : state) {
        if (plugin.get_system("", &text) != 0) {
            state.SkipWithError("GetSystem failed");
            return;
        }
        benchmark::DoNotOptimize(text);
    }
    std::string answer = text == nullptr ? "" : text;
    state.counters["records"] = static_cast<double>(std::count(answer.begin(), answer.end(), '\n'));
}

void BM_GetSystemThisMachine(benchmark::State& state) {
    Detect(state, "");
}
BENCHMARK(BM_GetSystemThisMachine)->Unit(benchmark::kMicrosecond);

void BM_GetSystemDesktopTree(benchmark::State& state) {
    Detect(state, "<item id=\"detection_root\">" KVO_SYSFS_FIXTURES "/desktop</item>");
}
BENCHMARK(BM_GetSystemDesktopTree)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
