// A small fleet reporting to a real kvo-service on loopback, as the control reports: per machine
// a session, a system and a test report per starter test, posted through SOAP (LoadXmlDoc). The
// systems are real detection texts (the detection plug-in on the desktop and arm64 sysfs
// fixtures, through `kvo detect`) with varied memory and core counts; the test reports are the
// real analysis plug-in's judgement of each system, which the fleet's answers are checked
// against. An operator token is made with `kvo-service token`.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fleet_store.h"
#include "service_process.h"
#include "support/temp_dir.h"

namespace kvo::service::testing {

// The analysis plug-in file, loaded once with dlopen and driven as the control drives it.
class AnalysisPlugin {
  public:
    static AnalysisPlugin& Instance();
    // The results document of the requirements against the system's records.
    std::string Judge(const std::string& requirements, const std::vector<FleetRecord>& records,
                      const std::string& test_id);
    // "Pass", "Fail" or "Unknown" per level ("min", "rec", "opt") of a results document.
    static std::map<std::string, std::string> Summary(const std::string& results);

  private:
    AnalysisPlugin();
    void* handle_ = nullptr;
};

struct FleetMachineReport {
    std::string computer_id;
    std::vector<FleetRecord> records;
    std::map<std::string, std::map<std::string, std::string>> judged;  // test -> level -> result
};

class SmallFleet {
  public:
    static constexpr int kMachines = 12;
    static constexpr const char* kTests[] = {"office-suite", "photo-editor", "3d-game"};

    // `database` is a --database URL; empty for the data folder's SQLite file.
    explicit SmallFleet(const std::string& database = "");

    const std::string& token() const { return token_; }
    const std::filesystem::path& data() const { return dir_.path(); }
    const std::vector<FleetMachineReport>& machines() const { return machines_; }
    std::string host() const { return service_->host(); }
    httplib::Client Client() const;
    // GET with the operator token (or `authorization` as the whole header when given).
    httplib::Result Get(const std::string& path) const;
    httplib::Result Post(const std::string& path, const std::string& body) const;
    httplib::Result Put(const std::string& path, const std::string& body) const;

    // Posts a session and a system report for the machine, as the control does.
    void PostSystem(const std::string& computer_id, const std::vector<FleetRecord>& records);
    // The requirements document of a starter test, as ReqXml serves it.
    static std::string Requirements(const std::string& test_id);

  private:
    void PostReport(const std::string& type, const std::string& document);

    kvo::testing::TempDir dir_;
    std::unique_ptr<ServiceProcess> service_;
    std::string token_;
    std::vector<FleetMachineReport> machines_;
    int sessions_ = 0;
};

// The records of a real detection text: `kvo detect --json` on a sysfs fixture ("desktop",
// "arm64").
std::vector<FleetRecord> DetectedRecords(const std::string& fixture);

}  // namespace kvo::service::testing
