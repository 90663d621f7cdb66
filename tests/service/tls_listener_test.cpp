// --tls-cert and --tls-key make the real kvo-service's listener speak https: openssl s_client
// and curl verify the certificate this test makes, a renewed one is served after SIGHUP, and a
// broken one is refused at the start and keeps the old one on a reload.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "process_runner.h"
#include "raw_connection.h"
#include "service_process.h"
#include "soap_client.h"
#include "support/file_text.h"
#include "support/process_events.h"
#include "support/temp_dir.h"

namespace kvo::service {
namespace {

namespace fs = std::filesystem;
using std::chrono_literals::operator""s;

// The fixture gives each test its own temporary folder. Certificates are made there under their
// own names, while the service is started with the fixed paths served.pem and served.key. Install
// changes what lies at those paths, so a running service can be given another certificate without
// changing its command line.
class TlsListenerTest : public ::testing::Test {
  protected:
    // A self-signed certificate for 127.0.0.1 and its key, as NAME.pem and NAME.key.
    fs::path MakeCertificate(const std::string& name) const {
        fs::path cert = dir_.path() / (name + ".pem");
        const auto made =
            testing::RunProcess({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                 "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj",
                                 "/CN=" + name, "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                 (dir_.path() / (name + ".key")).string(), "-out", cert.string()});
        EXPECT_EQ(made.exit_code, 0) << made.output;
        return cert;
    }

    // curl's body and status, trusting only `ca`; the status is 000 when the TLS check failed.
    static std::string Https(const testing::ServiceProcess& service, const fs::path& ca) {
        // The -w text follows the body directly, so a good answer of "ok" with its newline reads
        // "ok\n200". Only -s is given, without -S, which keeps curl's error text out of the string
        // when the check fails.
        return testing::RunProcess({"curl", "-s", "-w", "%{http_code}", "--cacert", ca.string(),
                                    "https://" + service.host() + "/healthz"})
            .output;
    }

    void Install(const std::string& name) const {
        // Overwriting must be allowed, as a second Install in one test replaces the files of the
        // first.
        fs::copy_file(dir_.path() / (name + ".pem"), cert_, fs::copy_options::overwrite_existing);
        fs::copy_file(dir_.path() / (name + ".key"), key_, fs::copy_options::overwrite_existing);
    }

    // Members are initialised in the order they are declared: the paths below need dir_, and tls_
    // needs cert_ and key_, so this order must stay.
    kvo::testing::TempDir dir_;
    fs::path cert_ = dir_.path() / "served.pem";
    fs::path key_ = dir_.path() / "served.key";
    fs::path log_ = dir_.path() / "service.log";
    std::vector<std::string> tls_ = {"--tls-cert", cert_.string(), "--tls-key", key_.string()};
};

TEST_F(TlsListenerTest, ServesHttpsAndAnotherCertificateAfterSighup) {
    const fs::path first = MakeCertificate("first");
    const fs::path second = MakeCertificate("second");
    Install("first");
    testing::ServiceProcess service(KVO_SERVICE_PROGRAM, dir_.path() / "data",
                                    KVO_FIXTURE_PLUGIN_DIR, log_.string(), tls_);
    // The echo gives s_client an input that ends, so it quits after the handshake instead of
    // waiting for typed data.
    const auto shown =
        testing::RunProcess({"sh", "-c",
                             "echo | openssl s_client -connect " + service.host() + " -CAfile " +
                                 first.string() + " -verify_return_error 2>&1"});
    EXPECT_NE(shown.output.find("Verify return code: 0 (ok)"), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("subject=CN = first"), std::string::npos) << shown.output;
    EXPECT_EQ(Https(service, first), "ok\n200");
    // Neither certificate signed the other, so trusting only the second must fail while the first
    // is served. This shows that the 200 above depended on the right certificate.
    EXPECT_EQ(Https(service, second), "000");
    // A plain-http client gets no answer from the https listener.
    EXPECT_NE(testing::RunProcess({"curl", "-sS", "http://" + service.host() + "/healthz"})
                  .output.find("Empty reply"),
              std::string::npos);

    // Both files must be in place before the signal, because the reload reads them from the same
    // paths.
    Install("second");
    service.Signal(SIGHUP);
    // A signal returns before the service has acted on it, so the log tells when the new
    // certificate is in use. Asking at once could still meet the old one.
    ASSERT_TRUE(kvo::testing::WaitForText(log_, "certificate of " + cert_.string(), 60s))
        << kvo::testing::ReadFileText(log_);
    EXPECT_EQ(Https(service, second), "ok\n200");
    EXPECT_EQ(Https(service, first), "000");

    // Only the key is spoiled; served.pem still holds the second certificate, so the refusal has
    // to come from reading the key.
    kvo::testing::WriteFileText(key_, "not a key\n");
    service.Signal(SIGHUP);
    ASSERT_TRUE(kvo::testing::WaitForText(log_, "still serving the certificate read before", 60s))
        << kvo::testing::ReadFileText(log_);
    EXPECT_NE(kvo::testing::ReadFileText(log_).find("cannot read the TLS key " + key_.string()),
              std::string::npos);
    EXPECT_EQ(Https(service, second), "ok\n200");
    // The exit code 0 also shows that neither reload, the good one nor the refused one, ended the
    // process.
    EXPECT_EQ(service.Stop(), 0);
}

// The layout the service's README gives: controls on plain http, operators on https, two
// instances on one data folder.
TEST_F(TlsListenerTest, OperatorsOnHttpsSeeWhatControlsPostedOverHttp) {
    const fs::path ca = MakeCertificate("first");
    Install("first");
    const fs::path data = dir_.path() / "data";
    // Without the TLS options this instance speaks plain http; the one below gets the same data
    // folder and differs by tls_.
    testing::ServiceProcess controls(KVO_SERVICE_PROGRAM, data, KVO_FIXTURE_PLUGIN_DIR);
    testing::ServiceProcess operators(KVO_SERVICE_PROGRAM, data, KVO_FIXTURE_PLUGIN_DIR,
                                      "/dev/null", tls_);
    testing::RawConnection control(controls.port());
    ASSERT_TRUE(control.Send(testing::SessionReportRequest("0123456789abcdef0123456789abcdef")));
    EXPECT_NE(control.ReadResponse().find("<LoadXmlDocResult>OK"), std::string::npos);
    // The command prints the token followed by a newline, which is cut off below because it must
    // not end up inside the header.
    const std::string token =
        testing::RunProcess({KVO_SERVICE_PROGRAM, "token", "--data", data.string()}).output;
    const std::string summary =
        testing::RunProcess({"curl", "-sS", "--cacert", ca.string(), "-H",
                             "Authorization: Bearer " + token.substr(0, token.find('\n')),
                             "https://" + operators.host() + "/api/v1/summary"})
            .output;
    // The session was posted to the other instance, so a count of 1 here can only come through the
    // shared data folder.
    EXPECT_NE(summary.find(R"("session":1)"), std::string::npos) << summary;
}

TEST_F(TlsListenerTest, ABrokenCertificateOrAHalfPairIsRefusedAtTheStart) {
    MakeCertificate("first");
    Install("first");
    // The key stays valid and only the certificate is replaced, so the error expected below names
    // the certificate.
    kvo::testing::WriteFileText(cert_, "not a certificate\n");
    const auto broken = testing::RunProcess(
        {KVO_SERVICE_PROGRAM, "--listen", "127.0.0.1:0", "--data", (dir_.path() / "data").string(),
         "--tls-cert", cert_.string(), "--tls-key", key_.string()});
    EXPECT_EQ(broken.exit_code, 1);
    EXPECT_NE(broken.output.find("cannot read the TLS certificate " + cert_.string()),
              std::string::npos)
        << broken.output;
    // Half a pair is an error in the options and exits with 2, while a file that cannot be read
    // exits with 1 as above.
    const auto half = testing::RunProcess({KVO_SERVICE_PROGRAM, "--tls-cert", cert_.string()});
    EXPECT_EQ(half.exit_code, 2);
    EXPECT_NE(half.output.find("--tls-cert and --tls-key go together"), std::string::npos)
        << half.output;
}

}  // namespace
}  // namespace kvo::service
