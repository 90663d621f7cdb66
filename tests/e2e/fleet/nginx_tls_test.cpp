// The other layout the service's README gives for operators' TLS: nginx from Debian's package
// terminates https in front of one plain kvo-service (the configuration NginxBalancer writes),
// while the controls post over plain http to the service itself. curl, trusting only the
// certificate this test makes, reaches the dashboard, the API and /metrics through nginx.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "nginx_balancer.h"
#include "process_runner.h"
#include "raw_connection.h"
#include "service_process.h"
#include "soap_client.h"
#include "support/temp_dir.h"

namespace kvo::service {
namespace {

namespace fs = std::filesystem;

TEST(NginxTlsTest, OperatorsReachTheServiceOverHttpsThroughNginx) {
    kvo::testing::TempDir dir;
    const fs::path cert = dir.path() / "cert.pem";
    const fs::path key = dir.path() / "key.pem";
    const auto made = testing::RunProcess(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
         "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
         "-keyout", key.string(), "-out", cert.string()});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const fs::path data = dir.path() / "data";
    testing::ServiceProcess service(KVO_SERVICE_PROGRAM, data, KVO_PLUGIN_DIR, "/dev/null",
                                    {"--trusted-proxy", "127.0.0.1"});
    const testing::NginxBalancer nginx(dir.path() / "nginx", {service.port()},
                                       testing::NginxBalancer::Tls{cert, key});

    testing::RawConnection control(service.port());
    ASSERT_TRUE(control.Send(testing::SessionReportRequest("0123456789abcdef0123456789abcdef")));
    EXPECT_NE(control.ReadResponse().find("<LoadXmlDocResult>OK"), std::string::npos);

    const std::string token =
        testing::RunProcess({KVO_SERVICE_PROGRAM, "token", "--data", data.string()}).output;
    const auto https = [&](const std::string& path) {
        return testing::RunProcess({"curl", "-sS", "-w", "\n%{http_code}", "--cacert",
                                    cert.string(), "-H",
                                    "Authorization: Bearer " + token.substr(0, token.find('\n')),
                                    "https://" + nginx.host() + path})
            .output;
    };
    const std::string summary = https("/api/v1/summary");
    EXPECT_NE(summary.find(R"("session":1)"), std::string::npos) << summary;
    EXPECT_TRUE(summary.ends_with("\n200")) << summary;
    EXPECT_NE(https("/fleet/").find("<title>kvo fleet</title>"), std::string::npos);
    const std::string metrics = https("/metrics");
    EXPECT_NE(metrics.find(R"(kvo_reports_stored_total{kind="session"} 1)"), std::string::npos)
        << metrics;
}

}  // namespace
}  // namespace kvo::service
