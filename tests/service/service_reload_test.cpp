// SIGHUP makes a running kvo-service read its plug-ins again: a client that stays connected
// across the reload is answered on the same connection with the new plug-in's version and setup
// program.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "raw_connection.h"
#include "service_process.h"
#include "support/file_text.h"
#include "support/process_events.h"
#include "support/temp_dir.h"

namespace kvo::service {
namespace {

namespace fs = std::filesystem;
const fs::path kFixtures = KVO_FIXTURE_PLUGIN_DIR;

// The body of the answer to GET `path` on a kept-alive connection; "" when none comes.
std::string Get(testing::RawConnection& connection, const std::string& path) {
    if (!connection.Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) {
        return "";
    }
    const std::string response = connection.ReadResponse();
    return response.empty() ? "" : testing::BodyOf(response);
}

std::string AnalysisVersion(const std::string& config) {
    const std::string item = "<item id=\"analysis_lib_version\">";
    const auto at = config.find(item);
    if (at == std::string::npos) {
        return "(no item)";
    }
    const auto start = at + item.size();
    return config.substr(start, config.find('<', start) - start);
}

bool WaitForLine(const fs::path& log, const std::string& text) {
    return kvo::testing::WaitForText(log, text, std::chrono::seconds(60));
}

TEST(ServiceReloadTest, SighupServesTheNewPluginToAClientThatStaysConnected) {
    kvo::testing::TempDir dir;
    const fs::path plugins = dir.path() / "plugins";
    fs::create_directories(plugins);
    const fs::path analysis = plugins / "libkvo_analysis.so";
    fs::copy_file(kFixtures / "libkvo_analysis.so", analysis);
    const fs::path log = dir.path() / "service.log";
    testing::ServiceProcess service(KVO_SERVICE_PROGRAM, dir.path() / "data", plugins,
                                    log.string());

    testing::RawConnection client(service.port());
    EXPECT_EQ(AnalysisVersion(Get(client, "/audio/config/config_ind.xml")), "1.0.0.1");
    const std::string old_setup = Get(client, "/setup/analysis-setup.sh");
    ASSERT_FALSE(old_setup.empty());

    // A new build of the analysis plug-in (the other fixture, stamped 2.3.0.4) put in place the
    // way a setup program does it: written beside and renamed over.
    fs::copy_file(kFixtures / "libkvo_detection.so", plugins / ".new");
    fs::rename(plugins / ".new", analysis);
    EXPECT_EQ(AnalysisVersion(Get(client, "/audio/config/config_ind.xml")), "1.0.0.1")
        << "the service read the plug-in again without being told";

    service.Signal(SIGHUP);
    ASSERT_TRUE(WaitForLine(log, "kvo-service: reloaded")) << kvo::testing::ReadFileText(log);
    EXPECT_EQ(AnalysisVersion(Get(client, "/audio/config/config_ind.xml")), "2.3.0.4");
    const std::string new_setup = Get(client, "/setup/analysis-setup.sh");
    EXPECT_FALSE(new_setup.empty());
    EXPECT_NE(new_setup, old_setup);
    EXPECT_EQ(service.Stop(), 0) << "the reload must leave the service running";
}

// What a reload cannot apply leaves the service as it runs, and says why.
TEST(ServiceReloadTest, AReloadThatCannotApplyKeepsTheServiceAsItRuns) {
    const std::string kFifo = "(a FIFO)";
    const struct {
        const char* pins;
        std::string file;
        std::string logged;
    } cases[] = {
        {"a line that does not read", "threads = many\n",
         "reload failed, still serving as before: "},
        {"an option only a start applies", "max-body = 1000\n",
         "max-body changes when the service starts again"},
        {"a FIFO in place of the file", kFifo, "is not a regular file"},
    };
    for (const auto& c : cases) {
        kvo::testing::TempDir dir;
        const fs::path log = dir.path() / "service.log";
        const fs::path config = dir.path() / "kvo-service.conf";
        kvo::testing::WriteFileText(config, "# as installed\n");
        testing::ServiceProcess service(KVO_SERVICE_PROGRAM, dir.path() / "data", kFixtures,
                                        log.string(), {"--config", config.string()});
        testing::RawConnection client(service.port());
        if (c.file == kFifo) {
            fs::remove(config);
            ASSERT_EQ(mkfifo(config.c_str(), 0600), 0);
        } else {
            kvo::testing::WriteFileText(config, c.file);
        }
        service.Signal(SIGHUP);
        EXPECT_TRUE(WaitForLine(log, c.logged)) << c.pins << kvo::testing::ReadFileText(log);
        EXPECT_EQ(AnalysisVersion(Get(client, "/audio/config/config_ind.xml")), "1.0.0.1")
            << c.pins;
    }
}

}  // namespace
}  // namespace kvo::service
