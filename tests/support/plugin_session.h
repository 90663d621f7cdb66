// What a control session against the two test plug-ins and one loopback HttpTestServer needs:
// the detection text and analysis results the plug-ins are told to report (PluginCalls::Answer),
// the configuration document naming them, the web service's SOAP answers, and the installation
// values in the test's hive (TempPrefix) that point the control at the server.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "registry/winreg.h"
#include "support/http_test_server.h"

namespace kvo::testing {

inline const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
inline const std::string kDetection =
    "71060\tos\tname\t0\t\t\tDebian\t\r\n71061\tcpu\tname\t0\t\t\tRyzen\tRyzen 7\r\n";
inline const std::string kResults =
    kDecl +
    "<tests><test id='T7'><description>Game</description><summary><min><score>1</score>"
    "<result>Pass</result></min></summary><system><item id='71061' name='cpu.name'>"
    "<value>Ryzen</value><requirement><min><description>Any</description><score>1</score>"
    "<result>Pass</result></min></requirement></item></system></test></tests>";

// The configuration document naming the test plug-ins by their file names and ws_host as the
// web-service host.
inline std::string PluginConfigDocument(const char* detection_path, const char* analysis_path,
                                        const std::string& ws_host) {
    const auto file = [](const char* path) {
        return std::filesystem::path(path).filename().string();
    };
    return kDecl + "<config><item id='detection_lib'>" + file(detection_path) +
           "</item><item id='detection_lib_version'>2.0.0.14</item>"
           "<item id='detection_lib_setup'>detection_setup</item>"
           "<item id='analysis_lib'>" +
           file(analysis_path) +
           "</item><item id='analysis_lib_version'>1.0.2.7</item>"
           "<item id='analysis_lib_setup'>analysis_setup</item>"
           "<item id='setup_url'>127.0.0.1:9/setup</item>"
           "<item id='ws_host'>" +
           ws_host + "</item></config>";
}

// A web-service response carrying result (an operation's result element, or nothing).
inline std::string SoapAnswer(const std::string& result) {
    return HttpTestServer::Answer(200, "OK", "<soap12:Envelope>" + result + "</soap12:Envelope>",
                                  "application/soap+xml; charset=utf-8");
}

// The installation under software\Kelvora: the configuration host, the application folder and
// the folder of the test plug-ins, found beside detection_path.
inline void WritePluginInstallation(const std::string& config_host,
                                    const std::filesystem::path& app_dir,
                                    const char* detection_path) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\Kelvora", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::pair<const char*, std::string> values[] = {
        {"ConfigHost", config_host},
        {"AppDir", app_dir.string()},
        {"LibDir", std::filesystem::path(detection_path).parent_path().string()},
        {"run", "{C0FFEE00-0000-4000-8000-000000000001}"},
    };
    for (const auto& [name, text] : values) {
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>(text.size() + 1)),
                  ERROR_SUCCESS);
    }
    RegCloseKey(key);
}

}  // namespace kvo::testing
