// The SQLite report writer alone, without HTTP: CLIENTS clients each hand it a copy of one
// recorded report (its computer and session ids made distinct, or cycling over MACHINES machines
// so each report follows one of the same machine) and hand it the next once the last committed.
// Prints reports per second, the process's CPU time per report (nearly all of it the writer
// thread's, so a figure a loaded machine changes far less than the rate) and reports per commit.
// Usage: report_writer_probe RECORDED_SOAP_BODY CLIENTS SECONDS [MACHINES]
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "report_reader.h"
#include "sqlite_storage.h"

namespace {

using namespace kvo::service;

// The report inside a recorded LoadXmlDoc body.
Report RecordedReport(const std::filesystem::path& body_file) {
    std::ifstream in(body_file);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string body = buffer.str();
    const auto data = body.find("<![CDATA[");
    const auto data_end = body.find("]]>");
    const auto type = body.find("<type>");
    if (data == std::string::npos || data_end == std::string::npos || type == std::string::npos) {
        throw std::runtime_error("not a recorded LoadXmlDoc body: " + body_file.string());
    }
    return ReportReader::Read(body.substr(type + 6, 1), body.substr(data + 9, data_end - data - 9));
}

// The process's CPU time: std::clock counts every thread's.
double CpuSeconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

class Clients {
  public:
    Clients(SqliteStorage& storage, Report recorded, long machines)
        : storage_(storage), recorded_(std::move(recorded)), machines_(machines) {}

    void Start(int clients) {
        active_ = clients;
        for (int i = 0; i < clients; ++i) {
            Post();
        }
    }
    long Stored() {
        const std::lock_guard lock(mutex_);
        return stored_;
    }
    // Lets each client's report in flight commit, and sends no more.
    void Stop() {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        idle_.wait(lock, [&] { return active_ == 0; });
    }

  private:
    void Post() {
        long number = 0;
        {
            const std::lock_guard lock(mutex_);
            number = counter_++;
        }
        Report report = recorded_;
        char id[33];
        std::snprintf(id, sizeof id, "%032lx", machines_ ? number % machines_ : number);
        report.computer_id = report.session_id = id;
        storage_.AddReportAsync(std::move(report), [this](const StoreOutcome& outcome) {
            if (!std::holds_alternative<std::int64_t>(outcome)) {
                std::fprintf(stderr, "report_writer_probe: a report was not stored\n");
                std::abort();
            }
            std::unique_lock lock(mutex_);
            ++stored_;
            if (stopping_) {
                --active_;
                idle_.notify_all();
                return;
            }
            lock.unlock();
            Post();
        });
    }

    SqliteStorage& storage_;
    const Report recorded_;
    const long machines_;
    std::mutex mutex_;
    long counter_ = 0;
    std::condition_variable idle_;
    long stored_ = 0;
    int active_ = 0;
    bool stopping_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: report_writer_probe RECORDED_SOAP_BODY CLIENTS SECONDS [MACHINES]\n");
        return 2;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "kvo-writer-XXXXXX").string();
    const std::filesystem::path dir = mkdtemp(pattern.data());
    try {
        SqliteStorage storage(dir / "service.db");
        Clients clients(storage, RecordedReport(argv[1]), argc > 4 ? std::atol(argv[4]) : 0);
        const double cpu_before = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        clients.Start(std::atoi(argv[2]));
        std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(argv[3])));
        clients.Stop();
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto stored = static_cast<double>(clients.Stored());
        std::printf("RESULT rps=%.0f cpu_per_report=%.0fus reports_per_commit=%.1f\n",
                    stored / elapsed, (CpuSeconds() - cpu_before) * 1e6 / stored,
                    stored / static_cast<double>(storage.ReportCommits()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "report_writer_probe: %s\n", e.what());
        std::filesystem::remove_all(dir);
        return 1;
    }
    std::filesystem::remove_all(dir);
    return 0;
}
