#include "small_fleet.h"

#include <dlfcn.h>
#include <kvo/plugin.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>

#include "catalogue_reader.h"
#include "fleet_evaluation.h"
#include "process_runner.h"
#include "requirements_document.h"
#include "service_fixture.h"
#include "service_server.h"
#include "soap_client.h"
#include "starter_catalogue.h"

namespace kvo::service::testing {

namespace {

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else {
            out += c;
        }
    }
    return out;
}

template <typename T>
T Export(void* handle, const char* name) {
    auto* function = reinterpret_cast<T>(dlsym(handle, name));
    if (function == nullptr) {
        throw std::runtime_error(std::string("the analysis plug-in lacks ") + name);
    }
    return function;
}

// The machine's values varied from the detection text: memory, cores, and one machine whose
// memory was not detected (the arm64 fixture has no memory record; the others get one).
std::vector<FleetRecord> Varied(std::vector<FleetRecord> records, int machine) {
    static const char* const kMemory[] = {"2048", "4096", "8192", "16384", "32768", "3072"};
    static const char* const kCores[] = {"2", "4", "8", "16"};
    const bool has_memory = std::any_of(records.begin(), records.end(),
                                        [](const FleetRecord& r) { return r.value_id == "71063"; });
    if (!has_memory) {
        records.push_back({"71063", "0", "", ""});
    }
    std::erase_if(records,
                  [&](const FleetRecord& r) { return machine == 5 && r.value_id == "71063"; });
    for (FleetRecord& record : records) {
        if (record.value_id == "71063") {
            record.value = kMemory[machine % 6];
        }
        if (record.value_id == "71254") {
            record.value = kCores[machine % 4];
        }
    }
    return records;
}

}  // namespace

AnalysisPlugin& AnalysisPlugin::Instance() {
    // Created at the first call and shared by all fleets in the process. If the constructor
    // throws, the next call tries again.
    static AnalysisPlugin plugin;
    return plugin;
}

AnalysisPlugin::AnalysisPlugin() : handle_(dlopen(KVO_ANALYSIS_PLUGIN, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) {
        throw std::runtime_error(dlerror());
    }
    if (Export<KvoSetConfigFunction>(handle_, "SetConfig")("<?xml version=\"1.0\"?><config/>") !=
        0) {
        throw std::runtime_error("SetConfig failed");
    }
}

std::string AnalysisPlugin::Judge(const std::string& requirements,
                                  const std::vector<FleetRecord>& records,
                                  const std::string& test_id) {
    const std::string request = "<tests><test id=\"" + test_id + "\"></test></tests>";
    const std::string document = kDeclaration + requirements;
    if (Export<KvoSetRequirementsFunction>(handle_, "SetRequirements")(document.c_str()) != 0) {
        throw std::runtime_error("SetRequirements refused " + requirements);
    }
    const std::string system = FleetEvaluation::GroupsDocument(records);
    if (Export<KvoSetSystemFunction>(handle_, "SetSystem")(system.c_str()) != 0) {
        throw std::runtime_error("SetSystem failed");
    }
    const char* results = nullptr;
    if (Export<KvoGetTestFunction>(handle_, "GetTest")(request.c_str(), &results) != 0) {
        throw std::runtime_error("GetTest failed");
    }
    return results ? results : "";
}

// Only the text from the summary tag on is searched, so level elements before it cannot be picked
// up. A document without a summary makes substr throw out_of_range.
std::map<std::string, std::string> AnalysisPlugin::Summary(const std::string& results) {
    const std::size_t start = results.find("<summary>");
    const std::size_t end = results.find("</summary>");
    const std::string summary = results.substr(start, end - start);
    std::map<std::string, std::string> levels;
    // The lazy match stops at the first result after a level's tag; a greedy one would pair min
    // with the last result on the line. "<min><result>Pass</result></min>" gives levels["min"] =
    // "Pass". The dot does not match a line break, so both tags must share a line.
    static const std::regex kLevel("<(min|rec|opt)>.*?<result>(\\w+)</result>");
    for (auto it = std::sregex_iterator(summary.begin(), summary.end(), kLevel);
         it != std::sregex_iterator(); ++it) {
        levels[(*it)[1]] = (*it)[2];
    }
    return levels;
}

std::vector<FleetRecord> DetectedRecords(const std::string& fixture) {
    const auto run = RunProcess({KVO_HOST_PROGRAM, "detect", "--json", "--param",
                                 "detection_root=" KVO_SYSFS_FIXTURES "/" + fixture});
    if (run.exit_code != 0) {
        throw std::runtime_error("kvo detect failed: " + run.output);
    }
    std::vector<FleetRecord> records;
    for (const auto& record : nlohmann::json::parse(run.output)) {
        records.push_back({record["id"], std::to_string(record["index"].get<int>()),
                           record["score"], record["value"]});
    }
    return records;
}

std::string SmallFleet::Requirements(const std::string& test_id) {
    for (const CatalogueTest& test : CatalogueReader::ReadTests(StarterTests())) {
        if (test.id == test_id) {
            return RequirementsDocument::Write(test);
        }
    }
    throw std::runtime_error("no starter test " + test_id);
}

SmallFleet::SmallFleet(const std::string& database) {
    const auto made = RunProcess({KVO_SERVICE_PROGRAM, "token", "--data", data().string()});
    if (made.exit_code != 0) {
        throw std::runtime_error("kvo-service token failed: " + made.output);
    }
    token_ = made.output.substr(0, made.output.find('\n'));
    const std::vector<std::string> storage = database.empty()
                                                 ? std::vector<std::string>()
                                                 : std::vector<std::string>{"--database", database};
    service_ = std::make_unique<ServiceProcess>(KVO_SERVICE_PROGRAM, data(), FixturePluginDir(),
                                                "/dev/null", storage);
    const std::vector<FleetRecord> desktop = DetectedRecords("desktop");
    const std::vector<FleetRecord> arm64 = DetectedRecords("arm64");
    for (int i = 0; i < kMachines; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "pc-%02d", i);
        FleetMachineReport machine{id, Varied(i % 3 == 2 ? arm64 : desktop, i), {}};
        PostSystem(machine.computer_id, machine.records);
        for (const char* test : kTests) {
            const std::string results =
                AnalysisPlugin::Instance().Judge(Requirements(test), machine.records, test);
            machine.judged[test] = AnalysisPlugin::Summary(results);
            // The control's test report: the plug-in's results with the session's id.
            const std::string body = results.substr(results.find("<tests>") + 7);
            PostReport("t", kDeclaration + std::string("<tests><session_id>s-") + id + "-" +
                                std::to_string(sessions_) + "</session_id>" + body);
        }
        machines_.push_back(std::move(machine));
    }
}

void SmallFleet::PostSystem(const std::string& computer_id,
                            const std::vector<FleetRecord>& records) {
    // Each call opens a new session, also for a known computer: after construction the counter is
    // 12, so a further post for pc-02 uses s-pc-02-13.
    const std::string session = "s-" + computer_id + "-" + std::to_string(++sessions_);
    PostReport("s", kDeclaration + ("<session><session_id>" + session +
                                    "</session_id><computer_id>" + computer_id +
                                    "</computer_id><application>tolm_ob</application></session>"));
    std::string groups;
    for (const FleetRecord& r : records) {
        groups += "<group id='" + r.value_id + "'><index>" + r.index + "</index><score>" +
                  Escaped(r.score) + "</score><value>" + Escaped(r.value) + "</value></group>";
    }
    PostReport("i", kDeclaration +
                        ("<system><session id=\"" + session + "\"></session><profile id=\"" +
                         computer_id + "\"></profile><groups>" + groups + "</groups></system>"));
}

void SmallFleet::PostReport(const std::string& type, const std::string& document) {
    const auto reply =
        Client().Post(ServiceServer::kServicePath, LoadXmlDocEnvelope(type, document),
                      "application/soap+xml; charset=utf-8");
    if (!reply || reply->status != 200 ||
        reply->body.find("<LoadXmlDocResult>OK</LoadXmlDocResult>") == std::string::npos) {
        throw std::runtime_error("LoadXmlDoc failed: " + (reply ? reply->body : "no answer"));
    }
}

// A new client for each call, so no connection is shared between requests.
httplib::Client SmallFleet::Client() const {
    httplib::Client client("127.0.0.1", service_->port());
    client.set_read_timeout(30, 0);
    return client;
}

httplib::Result SmallFleet::Get(const std::string& path) const {
    return Client().Get(path, {{"Authorization", "Bearer " + token_}});
}

httplib::Result SmallFleet::Post(const std::string& path, const std::string& body) const {
    return Client().Post(path, {{"Authorization", "Bearer " + token_}}, body, "application/xml");
}

httplib::Result SmallFleet::Put(const std::string& path, const std::string& body) const {
    return Client().Put(path, {{"Authorization", "Bearer " + token_}}, body, "application/json");
}

}  // namespace kvo::service::testing
