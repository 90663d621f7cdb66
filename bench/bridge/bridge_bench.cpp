// The round trip of one get("Value", "os.name") after the first call, which starts the session:
// at the host's pipe (a frame to kvo-bridge and its answer back), and from the demo page's own
// script through the extension and the host, timed in the page with performance.now, in Chromium
// and in Firefox side by side in alternating rounds, with the part of it that ends at the
// extension's worker. The control is registered in a fresh prefix and talks to kvo-service on
// loopback.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "browser_driver.h"
#include "extension_identity.h"
#include "process_runner.h"
#include "service_process.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kvo::service::testing::RunProcess;
using kvo::service::testing::ServiceProcess;

// Calls per timed batch in the page: the page's clock is coarse (100 us without cross-origin
// isolation), so each iteration times a batch and reports its mean.
constexpr int kPageBatch = 50;

// The prefix, kvo-service and the installed host, made once for the whole program.
class Environment {
  public:
    Environment()
        : data_(dir_.path() / "data"),
          prefix_(dir_.path() / "prefix"),
          profile_(dir_.path() / "chromium"),
          home_(dir_.path() / "home"),
          service_(KVO_SERVICE_PROGRAM, data_, KVO_PLUGIN_DIR) {
        setenv("KVO_PREFIX", prefix_.c_str(), 1);
        Kvo({"regsvr", KVO_MODULE});
        const std::string key =
            RunProcess({KVO_SERVICE_PROGRAM, "key", "--data", data_.string()}).output;
        SetValue("SetupKey", "REG_SZ", key.substr(0, key.find('\n')));
        SetValue("ConfigHost", "REG_SZ", service_.host());
        SetValue("AllowedSites", "REG_MULTI_SZ", Site());
        chromium_ = Install("chromium", profile_);
        firefox_ = Install("firefox", home_ / ".mozilla");
    }

    std::string Site() const { return "http://" + service_.host(); }
    kvo::testing::BridgeBrowserSetup Setup(kvo::testing::BridgeBrowser browser) const {
        if (browser == kvo::testing::BridgeBrowser::kChromium) {
            return {.profile = profile_, .home = home_, .extension = chromium_};
        }
        return {.profile = dir_.path() / "firefox-profile", .home = home_, .extension = firefox_};
    }

  private:
    // Installs the host for the browser and returns the extension folder it prints.
    static std::string Install(const std::string& browser, const fs::path& folder) {
        const std::string installed =
            Kvo({"bridge", "install", "--browser", browser, "--user-data-dir", folder.string()});
        const std::string label = "extension: ";
        const auto at = installed.find(label) + label.size();
        return installed.substr(at, installed.find('\n', at) - at);
    }
    static std::string Kvo(std::vector<std::string> args) {
        args.insert(args.begin(), KVO_HOST_PROGRAM);
        const auto result = RunProcess(args);
        if (result.exit_code != 0) {
            throw std::runtime_error("kvo failed: " + result.output);
        }
        return result.output;
    }
    static void SetValue(const std::string& name, const std::string& type,
                         const std::string& data) {
        Kvo({"reg", "add", "HKLM\\software\\Kelvora", "/v", name, "/t", type, "/d", data, "/f"});
    }

    kvo::testing::TempDir dir_;
    fs::path data_;
    fs::path prefix_;
    fs::path profile_;
    fs::path home_;
    ServiceProcess service_;
    std::string chromium_;
    std::string firefox_;
};

Environment& Shared() {
    static Environment environment;
    return environment;
}

// kvo-bridge as Chromium starts it, spoken to frame by frame.
class Host {
  public:
    Host()
        : process_({KVO_BRIDGE_PROGRAM, kvo::bridge::kExtensionOrigin},
                   {.pipe_input = true, .pipe_output = true}) {}
    // Its input ends: the host finishes as it does when the page goes.
    ~Host() {
        process_.CloseInput();
        process_.Wait();
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    std::string Ask(const std::string& request) {
        const auto length = static_cast<std::uint32_t>(request.size());
        std::string frame(sizeof length, '\0');
        std::memcpy(frame.data(), &length, sizeof length);
        frame += request;
        if (write(process_.input(), frame.data(), frame.size()) !=
            static_cast<ssize_t>(frame.size())) {
            throw std::runtime_error("the host is gone");
        }
        std::uint32_t answerLength = 0;
        ReadExactly(reinterpret_cast<char*>(&answerLength), sizeof answerLength);
        std::string answer(answerLength, '\0');
        ReadExactly(answer.data(), answer.size());
        return answer;
    }

  private:
    void ReadExactly(char* data, std::size_t size) {
        for (std::size_t done = 0; done < size;) {
            const ssize_t got = read(process_.output(), data + done, size - done);
            if (got <= 0) {
                throw std::runtime_error("the host ended");
            }
            done += static_cast<std::size_t>(got);
        }
    }

    kvo::testing::ChildProcess process_;
};

void BM_HostPipeRoundTrip(benchmark::State& state) {
    Environment& environment = Shared();
    Host host;
    const auto request = [&](int id, const char* op) {
        nlohmann::json r = {{"id", id}, {"origin", environment.Site()}, {"object", 1}, {"op", op}};
        if (std::string(op) == "get") {
            r["member"] = "Value";
            r["args"] = {"os.name"};
        }
        return r.dump();
    };
    host.Ask(request(1, "create"));
    const std::string first = host.Ask(request(2, "get"));
    if (nlohmann::json::parse(first)["result"].get<std::string>().empty()) {
        state.SkipWithError(("no os.name: " + first).c_str());
        return;
    }
    const std::string call = request(3, "get");
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the library idiom
        benchmark::DoNotOptimize(host.Ask(call));
    }
}
BENCHMARK(BM_HostPipeRoundTrip)->Unit(benchmark::kMicrosecond);

// The demo page in one browser, ready: its own first calls have started the session.
std::unique_ptr<kvo::testing::BrowserDriver> ReadyDemoPage(kvo::testing::BridgeBrowser which) {
    Environment& environment = Shared();
    std::unique_ptr<kvo::testing::BrowserDriver> browser =
        kvo::testing::StartBridgeBrowser(which, environment.Setup(which));
    browser->Navigate(environment.Site() + "/demo/");
    browser->WaitFor("return document.body.dataset.ready === 'true';", std::chrono::seconds(90));
    return browser;
}

// How far a batch's calls go: to the control, through the extension's worker and the host; or
// only to the worker, which refuses an op it does not know without asking the host. The
// difference is the hop between the worker and the host: native messaging in Chromium, the
// host's WebSocket in Firefox.
enum class Reach { kControl, kWorker };

std::string BatchScript(Reach reach) {
    const std::string call =
        reach == Reach::kControl
            ? "const control = document.getElementById('control').kvo;"
              "const call = () => control.get('Value', 'os.name');"
            : "const call = () => new Promise((resolve) => {"
              "  const id = window.nextBenchId = (window.nextBenchId || 1e9) + 1;"
              "  const heard = (event) => {"
              "    if (event.data && event.data.kvo === 'answer' && event.data.id === id) {"
              "      window.removeEventListener('message', heard); resolve(); } };"
              "  window.addEventListener('message', heard);"
              "  window.postMessage({kvo: 'request', id, object: 1, op: 'unknown'}, '*'); });";
    return "const done = arguments[0];" + call +
           "(async () => {"
           "  const start = performance.now();"
           "  for (let i = 0; i < " +
           std::to_string(kPageBatch) +
           "; i++) await call();"
           "  done(performance.now() - start);"
           "})().catch((error) => done(String(error)));";
}

// The mean time of one call in a batch, in microseconds, timed by the page itself.
double PageCallMicroseconds(kvo::testing::BrowserDriver& browser, Reach reach) {
    const nlohmann::json elapsed = browser.ExecuteAsync(BatchScript(reach));
    if (!elapsed.is_number()) {
        throw std::runtime_error("the page's batch failed: " + elapsed.dump());
    }
    return elapsed.get<double>() * 1000.0 / kPageBatch;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One browser's times, a batch of each reach per round.
struct RoundTrips {
    std::vector<double> control;
    std::vector<double> worker;

    void Measure(kvo::testing::BrowserDriver& browser) {
        control.push_back(PageCallMicroseconds(browser, Reach::kControl));
        worker.push_back(PageCallMicroseconds(browser, Reach::kWorker));
    }
    double HostHop(std::size_t round) const { return control[round] - worker[round]; }
};

// Chromium and Firefox open side by side, the batches of each round in one browser and then the
// other, the order swapped every round, so both see the same load on a shared machine. The time
// is Firefox's to the control; the counters give the medians of both browsers' times to the
// control and to the worker, and of the per-round ratios Firefox / Chromium of the whole round
// trip and of its hop between the worker and the host.
void BM_PageRoundTrip(benchmark::State& state) {
    using kvo::testing::BridgeBrowser;
    for (const BridgeBrowser which : {BridgeBrowser::kChromium, BridgeBrowser::kFirefox}) {
        if (kvo::testing::BrowserOnPath(which).empty()) {
            state.SkipWithError(("no " + kvo::testing::BrowserName(which) + " on PATH").c_str());
            return;
        }
    }
    const std::unique_ptr<kvo::testing::BrowserDriver> chromium =
        ReadyDemoPage(BridgeBrowser::kChromium);
    const std::unique_ptr<kvo::testing::BrowserDriver> firefox =
        ReadyDemoPage(BridgeBrowser::kFirefox);
    RoundTrips chromiumTimes;
    RoundTrips firefoxTimes;
    std::vector<double> ratios;
    std::vector<double> hopRatios;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the library idiom
        const std::size_t round = ratios.size();
        if (round % 2 == 0) {
            chromiumTimes.Measure(*chromium);
            firefoxTimes.Measure(*firefox);
        } else {
            firefoxTimes.Measure(*firefox);
            chromiumTimes.Measure(*chromium);
        }
        ratios.push_back(firefoxTimes.control[round] / chromiumTimes.control[round]);
        hopRatios.push_back(firefoxTimes.HostHop(round) / chromiumTimes.HostHop(round));
        state.SetIterationTime(firefoxTimes.control[round] / 1e6);
    }
    state.counters["chromium_us"] = Median(chromiumTimes.control);
    state.counters["firefox_us"] = Median(firefoxTimes.control);
    state.counters["ratio"] = Median(ratios);
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["chromium_worker_us"] = Median(chromiumTimes.worker);
    state.counters["firefox_worker_us"] = Median(firefoxTimes.worker);
    state.counters["host_hop_ratio"] = Median(hopRatios);
}
BENCHMARK(BM_PageRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
