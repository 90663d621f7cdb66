// /healthz and /readyz of the real kvo-service, asked with curl as a supervisor or a load
// balancer asks them: no token, a bare answer, and why it is not ready only in the request log.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "process_runner.h"
#include "service_process.h"
#include "support/file_text.h"
#include "support/process_events.h"
#include "support/temp_dir.h"

namespace kvo::service {
namespace {

namespace fs = std::filesystem;

// curl's output: the body, then the status on a line of its own.
std::string Curl(const testing::ServiceProcess& service, const std::string& path,
                 const std::string& method = "GET") {
    // curl asks HEAD with -I, which waits for no body.
    const std::vector<std::string> how = method == "HEAD"
                                             ? std::vector<std::string>{"-I", "-o", "/dev/null"}
                                             : std::vector<std::string>{"-X", method};
    std::vector<std::string> argv = {"curl", "-sS", "-w", "%{http_code}"};
    argv.insert(argv.end(), how.begin(), how.end());
    argv.push_back("http://" + service.host() + path);
    return testing::RunProcess(argv).output;
}

class HealthProbesTest : public ::testing::Test {
  protected:
    kvo::testing::TempDir dir_;
    fs::path log_ = dir_.path() / "service.log";
};

TEST_F(HealthProbesTest, BothProbesAnswerOkWithoutATokenWhenTheServiceCanWork) {
    testing::ServiceProcess service(KVO_SERVICE_PROGRAM, dir_.path() / "data",
                                    KVO_FIXTURE_PLUGIN_DIR, log_.string());
    EXPECT_EQ(Curl(service, "/healthz"), "ok\n200");
    EXPECT_EQ(Curl(service, "/readyz"), "ok\n200");
    EXPECT_EQ(Curl(service, "/healthz", "HEAD"), "200");
    EXPECT_EQ(Curl(service, "/readyz", "POST"), "Method not allowed\n405");
    EXPECT_EQ(service.Stop(), 0);
}

// The process is healthy but has nothing to hand out: ready says no, and only the log says why.
TEST_F(HealthProbesTest, ReadyIsRefusedWithoutThePluginsAndTheLogSaysWhy) {
    const fs::path empty = dir_.path() / "no-plugins";
    fs::create_directories(empty);
    testing::ServiceProcess service(KVO_SERVICE_PROGRAM, dir_.path() / "data", empty,
                                    log_.string());
    EXPECT_EQ(Curl(service, "/healthz"), "ok\n200");
    EXPECT_EQ(Curl(service, "/readyz"), "not ready\n503");
    EXPECT_TRUE(kvo::testing::WaitForText(log_, "\"GET /readyz\" 503", std::chrono::seconds(60)));
    EXPECT_NE(kvo::testing::ReadFileText(log_).find("no plug-in libkvo_analysis.so"),
              std::string::npos)
        << kvo::testing::ReadFileText(log_);
    EXPECT_EQ(service.Stop(), 0);
}

}  // namespace
}  // namespace kvo::service
