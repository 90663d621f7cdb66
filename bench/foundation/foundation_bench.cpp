// The cost of the log on the hot paths (a line the threshold holds back, a line that is written
// and reaches a listener) and of reading a large configuration document.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "debug/debugapi.h"
#include "debug/listener_socket.h"
#include "foundation/log.h"
#include "session/configuration.h"

namespace {

// Keeps the debug socket lookups inside a private, empty prefix: no socket listener is there.
class QuietPrefix {
  public:
    QuietPrefix() {
        char pattern[] = "/tmp/kvo-bench-XXXXXX";
        dir_ = mkdtemp(pattern);
        setenv("KVO_PREFIX", dir_.c_str(), 1);
    }
    ~QuietPrefix() {
        unsetenv("KVO_PREFIX");
        rmdir(dir_.c_str());
    }

  private:
    std::string dir_;
};

void BM_SuppressedLine(benchmark::State& state) {
    logging::Log::Instance().SetThreshold(7);
    int count = 0;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the library idiom
        KVO_LOG(logging::kTrace) << "Downloaded " << ++count << " bytes.";
    }
    benchmark::DoNotOptimize(count);
}
BENCHMARK(BM_SuppressedLine);

void BM_EmittedLine(benchmark::State& state) {
    QuietPrefix prefix;
    logging::Log& log = logging::Log::Instance();
    log.SetThreshold(0);
    log.SetId("ActiveX");
    std::size_t received = 0;
    int handle = platform::debug::AddListener(
        [&received](const char* text) { received += std::char_traits<char>::length(text); });
    int count = 0;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the library idiom
        KVO_LOG(logging::kTrace) << "Downloaded " << ++count << " bytes.";
    }
    platform::debug::RemoveListener(handle);
    log.SetThreshold(7);
    benchmark::DoNotOptimize(received);
}
BENCHMARK(BM_EmittedLine);

void EmitLines(benchmark::State& state) {
    logging::Log& log = logging::Log::Instance();
    log.SetThreshold(0);
    log.SetId("ActiveX");
    int count = 0;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the library idiom
        KVO_LOG(logging::kTrace) << "Downloaded " << ++count << " bytes.";
    }
    log.SetThreshold(7);
}

// A socket listener in another thread reads every line as it comes.
void BM_EmittedLineToSocketListener(benchmark::State& state) {
    QuietPrefix prefix;
    platform::debug::ListenerSocket listener;
    std::atomic<bool> done = false;
    std::size_t received = 0;
    std::thread reader([&] {
        while (!done) {
            if (auto message = listener.Receive(10)) {
                received += message->text.size();
            }
        }
    });
    EmitLines(state);
    done = true;
    reader.join();
    benchmark::DoNotOptimize(received);
}
BENCHMARK(BM_EmittedLineToSocketListener);

// A socket listener that never reads: after one short wait its lines are dropped at once.
void BM_EmittedLineToStalledSocketListener(benchmark::State& state) {
    QuietPrefix prefix;
    platform::debug::ListenerSocket listener;
    EmitLines(state);
}
BENCHMARK(BM_EmittedLineToStalledSocketListener);

std::string ConfigurationDocument(int items) {
    std::string document = "<?xml version=\"1.0\" encoding=\"utf-8\"?><config>\n";
    for (int i = 0; i < items; ++i) {
        document += "  <item id=\"setting_" + std::to_string(i) + "\">value_" + std::to_string(i) +
                    " trailing words</item>\n";
    }
    return document + "</config>\n";
}

void BM_ConfigurationReadXML(benchmark::State& state) {
    std::string document = ConfigurationDocument(1000);
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the library idiom
        kvo::Configuration::ResetForTesting();
        kvo::Configuration::Instance().ReadXML(document);
    }
    if (!kvo::Configuration::Instance().Has("setting_999")) {
        state.SkipWithError("the document was not read");
    }
}
BENCHMARK(BM_ConfigurationReadXML);

}  // namespace

BENCHMARK_MAIN();
