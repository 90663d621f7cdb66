// Snapshot speed: reading a detection text, rendering a large snapshot, and looking a value up
// in a snapshot that has grown by many reads (which must cost what it costs after one read).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <string>
#include <thread>

#include "session/configuration.h"
#include "sysinfo/detection_text.h"
#include "sysinfo/system_info.h"
#include "sysinfo/value_id.h"

namespace {

// `records` lines spread over groups of ten instances, like a detection of many components.
std::string DetectionText(int records) {
    std::string text;
    for (int i = 0; i < records; ++i) {
        text += std::to_string(71000 + i % 10) + "\tgroup\tname" + std::to_string(i % 10) + "\t" +
                std::to_string(i / 10) + "\t\taux\tvalue of record " + std::to_string(i) +
                "\tdetail text\r\n";
    }
    return text + "71060\tos\tname\t0\t\t\tDebian GNU/Linux 12\t\r\n";
}

// A loopback scoring service that answers every post with one score, as the real one would.
class LoopbackScoring {
  public:
    LoopbackScoring() {
        server_.Post("/kelvora.ws/KVOWebService.asmx",
                     [](const httplib::Request&, httplib::Response& response) {
                         response.set_content(
                             "<soap12:Envelope><soap12:Body><ScoreSysInfoResult>&lt;system&gt;"
                             "&lt;group id='71060' index='0'&gt;&lt;score&gt;5&lt;/score&gt;"
                             "&lt;/group&gt;&lt;/system&gt;</ScoreSysInfoResult></soap12:Body>"
                             "</soap12:Envelope>",
                             "application/soap+xml");
                     });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) {
            std::this_thread::yield();
        }
    }
    ~LoopbackScoring() {
        server_.stop();
        thread_.join();
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

void Fresh(const std::string& ws_host) {
    kvo::SystemInfo::ResetForTesting();
    kvo::Configuration::Instance().Set("ws_host", ws_host);
}

// One Read of 150 records, score exchange with a loopback service included.
void BM_Read150(benchmark::State& state) {
    LoopbackScoring scoring;
    const std::string text = DetectionText(150);
    Fresh(scoring.Host());
    for (auto _ : state) {
        state.PauseTiming();
        kvo::SystemInfo::ResetForTesting();
        state.ResumeTiming();
        kvo::SystemInfo::Instance().Read(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Read150)->Unit(benchmark::kMicrosecond);

// The reader alone, without the snapshot and the exchange.
void BM_ParseDetectionText150(benchmark::State& state) {
    const std::string text = DetectionText(150);
    for (auto _ : state) {
        std::size_t records = 0;
        kvo::DetectionText::Parse(text,
                                  [&](kvo::ValueRecord&& r) { records += r.index >= 0 ? 1 : 0; });
        benchmark::DoNotOptimize(records);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseDetectionText150)->Unit(benchmark::kMicrosecond);

template <typename Write>
void RenderLarge(benchmark::State& state, Write write) {
    Fresh("127.0.0.1:9");
    kvo::SystemInfo& snapshot = kvo::SystemInfo::Instance();
    snapshot.Read(DetectionText(150000));
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = write(snapshot).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    kvo::SystemInfo::ResetForTesting();
}
void BM_WriteXML150k(benchmark::State& state) {
    RenderLarge(state, [](kvo::SystemInfo& s) -> const std::string& { return s.WriteXML(); });
}
void BM_WriteJSON150k(benchmark::State& state) {
    RenderLarge(state, [](kvo::SystemInfo& s) -> const std::string& { return s.WriteJSON(); });
}
BENCHMARK(BM_WriteXML150k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteJSON150k)->Unit(benchmark::kMillisecond);

// GetValue of the last value of a read, after state.range(0) reads of the same 16-record text.
void BM_GetValueAfterReads(benchmark::State& state) {
    Fresh("127.0.0.1:9");
    const std::string text = DetectionText(15);
    for (int64_t i = 0; i < state.range(0); ++i) {
        kvo::SystemInfo::Instance().Read(text);
    }
    const kvo::ValueID os_name("os.name");
    for (auto _ : state) {
        benchmark::DoNotOptimize(kvo::SystemInfo::Instance().GetValue(os_name).size());
    }
    state.counters["records"] = static_cast<double>(kvo::SystemInfo::Instance().Count());
    kvo::SystemInfo::ResetForTesting();
}
BENCHMARK(BM_GetValueAfterReads)->Arg(1)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
