// The network layer beside the curl command-line tool, against the same loopback server in the
// same run: ScoreSysInfo posts per second, and the time of one 1 MiB download. The curl rows
// include starting a process each time, which is what a caller using the tool would pay.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "net/network_file.h"
#include "net/score_sys_info_ws.h"
#include "support/http_test_server.h"

extern char** environ;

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

// Runs curl with these arguments and waits for it; false when it cannot run or fails.
bool RunCurl(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("curl"));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
    const std::vector<std::string> arguments = {
        "-q",
        "-s",
        "-o",
        "/dev/null",
        "-A",
        "KV",
        "-H",
        "Accept: text/*",
        "-H",
        "Content-Type: application/soap+xml; charset=utf-8",
        "--data-binary",
        "@" + body_file,
        "http://" + Server().Host() + kvo::WebService::kPath};
    for (auto _ : state) {
        if (!RunCurl(arguments)) {
            state.SkipWithError("curl did not run");
            break;
        }
    }
    std::remove(body_file.c_str());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CurlToolPost)->UseRealTime();

void BM_NetworkFileRead1MiB(benchmark::State& state) {
    kvo::NetworkFile file(Server().Host() + "/file");
    std::vector<std::uint8_t> bytes;
    for (auto _ : state) {
        file.Read(bytes, 0);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_NetworkFileRead1MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CurlToolGet1MiB(benchmark::State& state) {
    const std::vector<std::string> arguments = {
        "-q", "-s", "-o", "/dev/null", "-A", "KVO", "http://" + Server().Host() + "/file"};
    for (auto _ : state) {
        if (!RunCurl(arguments)) {
            state.SkipWithError("curl did not run");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_CurlToolGet1MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
