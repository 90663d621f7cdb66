// The network layer beside the curl command-line tool, against the same loopback server in the
// same run: ScoreSysInfo posts per second, and the time of one 1 MiB download.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "net/network_file.h"
#include "net/score_sys_info_ws.h"
#include "support/child_process.h"
#include "support/http_test_server.h"

namespace {

using kvo::testing::HttpRequest;
using kvo::testing::HttpTestServer;

const std::string kScoreRequest =
    "<system><group id=\"71105\" index=\"0\"><vendor_id>4318</vendor_id><device_id>7298</device_id>"
    "<value>GeForce GTX 1050</value></group><group id=\"71061\" "
    "index=\"0\"><vendor_id>0</vendor_id>"
    "<device_id>0</device_id><value>Intel(R) Core(TM) i5-8400</value></group></system>";

// Answers a POST with a small ScoreSysInfo result and a GET with 1 MiB.
HttpTestServer& Server() {
    static HttpTestServer server([](const HttpRequest& request) {
        if (request.method == "GET") {
            static const std::string file(1 << 20, 'f');
            return HttpTestServer::Answer(200, "OK", file, "application/octet-stream");
        }
        return HttpTestServer::Answer(
            200, "OK",
            "<soap12:Envelope><soap12:Body><ScoreSysInfoResponse><ScoreSysInfoResult>&lt;scores "
            "score=&quot;42&quot;/&gt;</ScoreSysInfoResult></ScoreSysInfoResponse></soap12:Body>"
            "</soap12:Envelope>",
            "application/soap+xml; charset=utf-8");
    });
    return server;
}

// Runs curl with these arguments and waits for it; false when it cannot run or fails. `out` gets
// what it writes to standard output.
bool RunCurl(const std::vector<std::string>& arguments, std::string& out) {
    std::vector<std::string> argv = {"curl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    try {
        kvo::testing::ProgramRun run = kvo::testing::RunProgram(std::move(argv));
        out = std::move(run.out);
        return run.status == 0;
    } catch (const std::exception&) {
        return false;
    }
}

// Each curl row is run twice: timed from outside, with the process start, and by the transfer
// time curl reports itself, which is the fair match for the in-process rows.
void RunCurlRow(benchmark::State& state, std::vector<std::string> arguments) {
    const bool own_time = state.range(0) != 0;
    arguments.insert(arguments.begin(), {"-q", "-s", "-o", "/dev/null", "-w", "%{time_total}"});
    std::string out;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!RunCurl(arguments, out)) {
            state.SkipWithError("curl did not run");
            break;
        }
        std::chrono::duration<double> outside = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(own_time ? std::stod(out) : outside.count());
    }
}

void BM_ScoreSysInfoPost(benchmark::State& state) {
    const std::string host = Server().Host();
    for (auto _ : state) {
        kvo::ScoreSysInfoWS operation;
        operation.SetHost(host);
        operation.SetPath(kvo::WebService::kPath);
        operation.Send(kScoreRequest);
        benchmark::DoNotOptimize(operation.GetResult().size());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScoreSysInfoPost)->UseRealTime();

void BM_CurlToolPost(benchmark::State& state) {
    const std::string body =
        kvo::WebService::Frame("ScoreSysInfo", "<data>" + kScoreRequest + "</data>");
    const std::string body_file = "/tmp/kvo_net_bench_body_" + std::to_string(getpid());
    std::ofstream(body_file, std::ios::binary) << body;
    RunCurlRow(state, {"-A", "KV", "-H", "Accept: text/*", "-H",
                       "Content-Type: application/soap+xml; charset=utf-8", "--data-binary",
                       "@" + body_file, "http://" + Server().Host() + kvo::WebService::kPath});
    std::remove(body_file.c_str());
    state.SetItemsProcessed(state.iterations());
}
// Argument 0: timed from outside; 1: curl's own transfer time.
BENCHMARK(BM_CurlToolPost)->Arg(0)->Arg(1)->UseManualTime();

void BM_NetworkFileRead1MiB(benchmark::State& state) {
    kvo::NetworkFile file(Server().Host() + "/file");
    std::string bytes;
    for (auto _ : state) {
        file.Read(bytes, kvo::kDocumentBounds);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_NetworkFileRead1MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CurlToolGet1MiB(benchmark::State& state) {
    RunCurlRow(state, {"-A", "KVO", "http://" + Server().Host() + "/file"});
    state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_CurlToolGet1MiB)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
