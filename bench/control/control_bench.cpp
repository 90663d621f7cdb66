// The time of one get_System through IDispatch, as a page's script makes it: the control in its
// registered module, the test detection plug-in answering with 150 records, and a scoring
// web service on loopback.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "com/objbase.h"
#include "com/oleauto.h"
#include "dl/libloaderapi.h"
#include "registry/winreg.h"
#include "support/http_test_server.h"
#include "support/plugin_calls.h"
#include "support/temp_dir.h"

namespace {

using kvo::testing::HttpRequest;
using kvo::testing::HttpTestServer;

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

std::string DetectionText() {
    std::string text;
    for (int i = 0; i < 150; ++i) {
        text += std::to_string(71000 + i) + "\tgroup" + std::to_string(i / 10) + "\tname" +
                std::to_string(i) + "\t0\t\t\tvalue " + std::to_string(i) + "\tdetail\r\n";
    }
    return text;
}

std::string FileName(const char* path) {
    return std::filesystem::path(path).filename().string();
}

std::string Answer(const HttpTestServer& server, const HttpRequest& request) {
    if (request.method == "GET") {
        return HttpTestServer::Answer(200, "OK",
                                      kDecl + "<config><item id='detection_lib'>" +
                                          FileName(KVO_TEST_DETECTION_PATH) +
                                          "</item><item id='detection_lib_version'>2.0.0.14</item>"
                                          "<item id='analysis_lib'>" +
                                          FileName(KVO_TEST_ANALYSIS_PATH) +
                                          "</item><item id='analysis_lib_version'>1.0.2.7</item>"
                                          "<item id='ws_host'>" +
                                          server.Host() + "</item></config>");
    }
    return HttpTestServer::Answer(200, "OK",
                                  "<soap12:Envelope><ScoreSysInfoResult>&lt;system&gt;&lt;group "
                                  "id='71001' index='0'&gt;&lt;score&gt;42&lt;/score&gt;&lt;/"
                                  "group&gt;&lt;/system&gt;</ScoreSysInfoResult></soap12:Envelope>",
                                  "application/soap+xml; charset=utf-8");
}

void SetText(HKEY key, const char* name, const std::string& text) {
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
}

// The prefix, the servers and the control, made once: the session the first call starts is
// process-wide and outlives any one benchmark run.
class Environment {
  public:
    Environment()
        : server_([this](const HttpRequest& request) { return Answer(server_, request); }) {
        calls_.Answer("KVO_TEST_DETECTION_TEXT", DetectionText());
        HKEY key = nullptr;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\Kelvora", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr);
        SetText(key, "ConfigHost", server_.Host());
        SetText(key, "AppDir", prefix_.path().string());
        SetText(key, "LibDir",
                std::filesystem::path(KVO_TEST_DETECTION_PATH).parent_path().string());
        SetText(key, "run", "{C0FFEE00-0000-4000-8000-000000000001}");
        RegCloseKey(key);

        HMODULE module = LoadLibraryA(KVO_MODULE_PATH);
        auto registerServer =
            reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(module, "DllRegisterServer"));
        CLSID clsid{};
        if (registerServer == nullptr || FAILED(registerServer()) ||
            FAILED(CLSIDFromProgID(u"Mardle.Detection_KVOX", &clsid)) ||
            FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                    reinterpret_cast<void**>(&control_)))) {
            control_ = nullptr;
            return;
        }
        OLECHAR name[] = u"System";
        LPOLESTR names[] = {name};
        control_->GetIDsOfNames(IID_NULL, names, 1, 0, &system_);
        VariantInit(&filter_);
        filter_.vt = VT_BSTR;
        filter_.bstrVal = SysAllocString(u"json_ob");
        started_ = GetSystem() != 0;
    }

    bool Ready() const { return control_ != nullptr && started_; }

    // The length of the answer, so the call cannot be optimised away.
    std::size_t GetSystem() {
        DISPPARAMS params{&filter_, nullptr, 1, 0};
        VARIANT result;
        control_->Invoke(system_, IID_NULL, 0, DISPATCH_PROPERTYGET, &params, &result, nullptr,
                         nullptr);
        std::size_t length = SysStringLen(result.bstrVal);
        VariantClear(&result);
        return length;
    }

  private:
    kvo::testing::TempPrefix prefix_;
    kvo::testing::PluginCalls calls_;
    HttpTestServer server_;
    IDispatch* control_ = nullptr;
    DISPID system_ = 0;
    VARIANT filter_{};
    bool started_ = false;
};

void BM_GetSystemThroughIDispatch(benchmark::State& state) {
    static Environment environment;
    if (!environment.Ready()) {
        state.SkipWithError("the control did not start its session");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(environment.GetSystem());
    }
}
// Every call appends its 150 records to the process-wide snapshot and renders all of it, as the
// control does, so a fixed number of iterations keeps runs comparable.
BENCHMARK(BM_GetSystemThroughIDispatch)
    ->Iterations(10)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
