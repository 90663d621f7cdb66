// A page with the control in it, for the benchmarks of get_System through IDispatch: a fresh
// prefix whose registry names the installation, a loopback service that serves the
// configuration document (naming the given plug-ins, already installed beside each other) and
// answers every score exchange, keeping connections open as kvo-service does, and the
// registered control with one system request made. The session the first request starts is
// process-wide, so a program makes one environment.
#pragma once

#include <filesystem>
#include <string>

#include "com/objbase.h"
#include "com/oleauto.h"
#include "dl/libloaderapi.h"
#include "registry/winreg.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace kvo::bench {

struct InstalledPlugins {
    std::string detection_path;
    std::string detection_version;
    std::string analysis_path;
    std::string analysis_version;
};

class ControlEnvironment {
  public:
    ControlEnvironment(const char* module_path, InstalledPlugins plugins)
        : plugins_(std::move(plugins)),
          server_(testing::HttpTestServer::Mode::kKeepAlive,
                  [this](const testing::HttpRequest& request) { return Answer(request); }) {
        HKEY key = nullptr;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\Kelvora", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr);
        SetText(key, "ConfigHost", server_.Host());
        SetText(key, "AppDir", prefix_.path().string());
        SetText(key, "LibDir",
                std::filesystem::path(plugins_.detection_path).parent_path().string());
        SetText(key, "run", "{C0FFEE00-0000-4000-8000-000000000001}");
        RegCloseKey(key);

        HMODULE module = LoadLibraryA(module_path);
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
    static std::string FileName(const std::string& path) {
        return std::filesystem::path(path).filename().string();
    }

    static void SetText(HKEY key, const char* name, const std::string& text) {
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
    }

    std::string Answer(const testing::HttpRequest& request) const {
        const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
        if (request.method == "GET") {
            return testing::HttpTestServer::KeptAnswer(
                200, "OK",
                declaration + "<config><item id='detection_lib'>" +
                    FileName(plugins_.detection_path) + "</item><item id='detection_lib_version'>" +
                    plugins_.detection_version + "</item><item id='analysis_lib'>" +
                    FileName(plugins_.analysis_path) + "</item><item id='analysis_lib_version'>" +
                    plugins_.analysis_version + "</item><item id='ws_host'>" + server_.Host() +
                    "</item></config>");
        }
        return testing::HttpTestServer::KeptAnswer(
            200, "OK",
            "<soap12:Envelope><ScoreSysInfoResult>&lt;system&gt;&lt;group "
            "id='71001' index='0'&gt;&lt;score&gt;42&lt;/score&gt;&lt;/"
            "group&gt;&lt;/system&gt;</ScoreSysInfoResult></soap12:Envelope>",
            "application/soap+xml; charset=utf-8");
    }

    InstalledPlugins plugins_;
    testing::TempPrefix prefix_;
    testing::HttpTestServer server_;
    IDispatch* control_ = nullptr;
    DISPID system_ = 0;
    VARIANT filter_{};
    bool started_ = false;
};

}  // namespace kvo::bench
