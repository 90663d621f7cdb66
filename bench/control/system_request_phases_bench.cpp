// The cost of one system request split into its phases: detection (the test detection plug-in's
// GetSystem answering with 150 records), reading (the records appended to the snapshot), the
// score exchange (request built, posted to a scoring web service on loopback, answer applied)
// and rendering (the document the filter asks for), each alone and the four together. Every
// iteration starts from an empty process-wide snapshot, as the first request of a page does;
// only the phase itself is timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/score_sys_info_ws.h"
#include "plugins/detection_library.h"
#include "registry/winreg.h"
#include "session/service_hosts.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "sysinfo/score_exchange.h"
#include "sysinfo/system_info.h"
#include "text_escape.h"

namespace {

using kvo::SystemInfo;
using kvo::testing::HttpRequest;
using kvo::testing::HttpTestServer;
using Clock = std::chrono::steady_clock;

constexpr int kRecords = 150;

// Ids 71000-71149, so the text holds the operating system, processor and chipset records the
// score exchange rates.
std::string DetectionText() {
    std::string text;
    for (int i = 0; i < kRecords; ++i) {
        text += std::to_string(71000 + i) + "\tgroup" + std::to_string(i / 10) + "\tname" +
                std::to_string(i) + "\t0\t\t\tvalue " + std::to_string(i) + "\tdetail\r\n";
    }
    return text;
}

// The service's answer: a score and an identifier for each of the three rated records.
std::string ScoreAnswer(const HttpRequest&) {
    std::string result = "<system>";
    for (const char* id : {"71105", "71061", "71060"}) {
        result += std::string("<group id=\"") + id + "\" index=\"0\"><score>42</score><id>" + id +
                  "-7</id></group>";
    }
    result += "</system>";
    return HttpTestServer::Answer(
        200, "OK",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope><soap12:Body>"
        "<ScoreSysInfoResponse><ScoreSysInfoResult>" +
            kvo::EscapeXmlText(result) +
            "</ScoreSysInfoResult></ScoreSysInfoResponse></soap12:Body></soap12:Envelope>",
        "application/soap+xml; charset=utf-8");
}

void SetText(HKEY key, const char* name, const std::string& text) {
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
}

// The prefix, the scoring server, the detection text and the loaded plug-in, made once. The
// plug-in records no calls (KVO_TEST_PLUGIN_CALLS unset): a real one writes no such file.
class Environment {
  public:
    Environment() : server_(ScoreAnswer) {
        unsetenv("KVO_TEST_PLUGIN_CALLS");
        const std::filesystem::path text_file = texts_.path() / "detection.txt";
        std::ofstream(text_file, std::ios::binary) << DetectionText();
        setenv("KVO_TEST_DETECTION_TEXT", text_file.c_str(), 1);

        HKEY key = nullptr;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\Kelvora", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr);
        SetText(key, "ConfigHost", server_.Host());
        RegCloseKey(key);

        kvo::DetectionLibrary::Instance().Load(KVO_TEST_DETECTION_PATH);
        text_ = Detect();
        SystemInfo& snapshot = EmptiedAndRead();
        kvo::ScoreExchange::Run(snapshot);
        const bool exchanged = Scored(snapshot);
        request_ =
            kvo::ScoreExchange::EscapeForTransport(kvo::ScoreExchange::BuildRequest(snapshot));
        result_ = Post(request_);
        raw_post_ = server_.Requests().back().raw;
        ready_ = exchanged && Scored(ScoredSnapshot());
        SystemInfo::ResetForTesting();
    }
    ~Environment() {
        unsetenv("KVO_TEST_DETECTION_TEXT");
        SystemInfo::ResetForTesting();
        kvo::DetectionLibrary::ResetForTesting();
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    // True when the plug-in answered with every record and the service scored them.
    bool Ready() const { return ready_; }
    const std::string& Text() const { return text_; }
    // The escaped score request, the result the service answers it with, and the bytes of the
    // whole post as the server read them.
    const std::string& Request() const { return request_; }
    const std::string& Result() const { return result_; }
    const std::string& RawPost() const { return raw_post_; }
    std::uint16_t Port() const { return server_.Port(); }

    static std::string Post(const std::string& request) {
        kvo::ScoreSysInfoWS service;
        service.SetHost(kvo::WebServiceHost());
        service.SetPath(kvo::WebService::kPath);
        service.Send(request);
        return service.GetResult();
    }

    static std::string Detect() { return kvo::DetectionLibrary::Instance().GetSystem("json_ob"); }

    // An empty snapshot holding the text's records only.
    SystemInfo& EmptiedAndRead() const {
        SystemInfo::ResetForTesting();
        SystemInfo& snapshot = SystemInfo::Instance();
        snapshot.AppendRecords(text_);
        return snapshot;
    }

    // The snapshot the first request of a page leaves: its records read and scored. The
    // service's answer is applied without posting again, so making it costs no round trip.
    SystemInfo& ScoredSnapshot() const {
        SystemInfo& snapshot = EmptiedAndRead();
        kvo::ScoreExchange::ApplyResponse(snapshot, result_);
        return snapshot;
    }

  private:
    static bool Scored(const SystemInfo& snapshot) {
        const kvo::ValueRecord* os = snapshot.FindFirst("71060", 0);
        return snapshot.Count() == kRecords && os != nullptr && os->score == "42";
    }

    kvo::testing::TempPrefix prefix_;
    kvo::testing::TempDir texts_;
    HttpTestServer server_;
    std::string text_;
    std::string request_;
    std::string result_;
    std::string raw_post_;
    bool ready_ = false;
};

Environment* Shared(benchmark::State& state) {
    static Environment environment;
    if (!environment.Ready()) {
        state.SkipWithError("the detection plug-in or the scoring server did not answer");
        return nullptr;
    }
    return &environment;
}

// The three documents a request renders, chosen by its filter as the control does: "json_ob",
// "xml_tam", anything else.
enum Rendering : int { kJson, kDetectedSystemInfo, kXml };

std::string Render(SystemInfo& snapshot, int rendering) {
    switch (rendering) {
        case kJson:
            return snapshot.WriteJSON();
        case kDetectedSystemInfo:
            return snapshot.WriteDetectedSystemInfo();
        default:
            return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + snapshot.WriteXML();
    }
}

void RenderingArguments(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgName("document")->Arg(kJson)->Arg(kDetectedSystemInfo)->Arg(kXml);
}

// Times `phase` alone; `prepare` runs before it, untimed, on every iteration.
template <typename Prepare, typename Phase>
void TimePhase(benchmark::State& state, Prepare prepare, Phase phase) {
    for (auto _ : state) {
        auto&& input = prepare();
        const auto start = Clock::now();
        phase(input);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

void BM_Detection(benchmark::State& state) {
    if (Shared(state) == nullptr) {
        return;
    }
    TimePhase(
        state, [] { return 0; }, [](int) { benchmark::DoNotOptimize(Environment::Detect()); });
}

void BM_Reading(benchmark::State& state) {
    Environment* environment = Shared(state);
    if (environment == nullptr) {
        return;
    }
    TimePhase(
        state,
        [] {
            SystemInfo::ResetForTesting();
            return &SystemInfo::Instance();
        },
        [environment](SystemInfo* snapshot) {
            benchmark::DoNotOptimize(snapshot->AppendRecords(environment->Text()));
        });
}

void BM_ScoreExchange(benchmark::State& state) {
    Environment* environment = Shared(state);
    if (environment == nullptr) {
        return;
    }
    TimePhase(
        state, [environment] { return &environment->EmptiedAndRead(); },
        [](SystemInfo* snapshot) {
            kvo::ScoreExchange::Run(*snapshot);
            benchmark::ClobberMemory();
        });
}

void BM_Rendering(benchmark::State& state) {
    Environment* environment = Shared(state);
    if (environment == nullptr) {
        return;
    }
    const int rendering = static_cast<int>(state.range(0));
    TimePhase(
        state, [environment] { return &environment->ScoredSnapshot(); },
        [rendering](SystemInfo* snapshot) {
            benchmark::DoNotOptimize(Render(*snapshot, rendering));
        });
}

// The score exchange's three steps alone, to see which one its time goes to.
void BM_ExchangeBuild(benchmark::State& state) {
    Environment* environment = Shared(state);
    if (environment == nullptr) {
        return;
    }
    TimePhase(
        state, [environment] { return &environment->EmptiedAndRead(); },
        [](SystemInfo* snapshot) {
            benchmark::DoNotOptimize(kvo::ScoreExchange::EscapeForTransport(
                kvo::ScoreExchange::BuildRequest(*snapshot)));
        });
}

// Where the post goes: read afresh from the settings and the installation registry every time.
void BM_ExchangeHostLookup(benchmark::State& state) {
    if (Shared(state) == nullptr) {
        return;
    }
    TimePhase(
        state, [] { return 0; }, [](int) { benchmark::DoNotOptimize(kvo::WebServiceHost()); });
}

void BM_ExchangePost(benchmark::State& state) {
    Environment* environment = Shared(state);
    if (environment == nullptr) {
        return;
    }
    TimePhase(
        state, [] { return 0; },
        [environment](int) {
            benchmark::DoNotOptimize(Environment::Post(environment->Request()));
        });
}

void BM_ExchangeApply(benchmark::State& state) {
    Environment* environment = Shared(state);
    if (environment == nullptr) {
        return;
    }
    TimePhase(
        state, [environment] { return &environment->EmptiedAndRead(); },
        [environment](SystemInfo* snapshot) {
            kvo::ScoreExchange::ApplyResponse(*snapshot, environment->Result());
            benchmark::ClobberMemory();
        });
}

// The floor under the post: the same request bytes sent to the same server over a bare socket,
// read until the server closes. What the post costs above this is the client's own.
std::size_t RawRoundTrip(std::uint16_t port, const std::string& bytes) {
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::size_t received = 0;
    if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(bytes.size())) {
        char chunk[4096];
        for (ssize_t n; (n = ::recv(client, chunk, sizeof chunk, 0)) > 0;) {
            received += static_cast<std::size_t>(n);
        }
    }
    ::close(client);
    return received;
}

void BM_LoopbackRoundTrip(benchmark::State& state) {
    Environment* environment = Shared(state);
    if (environment == nullptr) {
        return;
    }
    TimePhase(
        state, [] { return 0; },
        [environment](int) {
            benchmark::DoNotOptimize(RawRoundTrip(environment->Port(), environment->RawPost()));
        });
}

// The four phases as one request makes them: detection, then Read (records and exchange), then
// the document.
void BM_WholeRequest(benchmark::State& state) {
    if (Shared(state) == nullptr) {
        return;
    }
    const int rendering = static_cast<int>(state.range(0));
    TimePhase(
        state,
        [] {
            SystemInfo::ResetForTesting();
            return &SystemInfo::Instance();
        },
        [rendering](SystemInfo* snapshot) {
            snapshot->Read(Environment::Detect());
            benchmark::DoNotOptimize(Render(*snapshot, rendering));
        });
}

// Fixed iteration counts: preparing a fresh snapshot for every iteration is untimed, so a
// time-driven run of the short phases would spend minutes in preparation.
void Phase(benchmark::internal::Benchmark* benchmark, benchmark::IterationCount iterations) {
    benchmark->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(iterations);
}

BENCHMARK(BM_Detection)->Apply([](auto* b) { Phase(b, 20000); });
BENCHMARK(BM_Reading)->Apply([](auto* b) { Phase(b, 5000); });
BENCHMARK(BM_ScoreExchange)->Apply([](auto* b) { Phase(b, 1000); });
BENCHMARK(BM_Rendering)->Apply(RenderingArguments)->Apply([](auto* b) { Phase(b, 5000); });
BENCHMARK(BM_ExchangeBuild)->Apply([](auto* b) { Phase(b, 5000); });
BENCHMARK(BM_ExchangeHostLookup)->Apply([](auto* b) { Phase(b, 5000); });
BENCHMARK(BM_ExchangePost)->Apply([](auto* b) { Phase(b, 1000); });
BENCHMARK(BM_ExchangeApply)->Apply([](auto* b) { Phase(b, 5000); });
BENCHMARK(BM_LoopbackRoundTrip)->Apply([](auto* b) { Phase(b, 1000); });
BENCHMARK(BM_WholeRequest)->Apply(RenderingArguments)->Apply([](auto* b) { Phase(b, 1000); });

}  // namespace

BENCHMARK_MAIN();
