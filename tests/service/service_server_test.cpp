// The HTTP front: configuration document, WSDL, signed setup programs, limits and concurrency,
// against a running service on 127.0.0.1.
#include "service_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "process_runner.h"
#include "service_fixture.h"
#include "soap_client.h"
#include "xml_document.h"

namespace kvo::service {
namespace {

namespace fs = std::filesystem;
using testing::ControlEnvelope;
using testing::RunProcess;
using testing::ServiceFixture;

std::string ReadFile(const fs::path& path) {
    // A file that cannot be opened reads as an empty string, with no error.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    // Replaces what the file held. The temporary stream closes at the end of the statement, so the
    // bytes are written out before a caller runs or verifies the file.
    std::ofstream(path, std::ios::binary) << bytes;
}

// The whole document is compared as text, so item order and spacing count as well as values. The
// host goes in twice, in setup_url and ws_host, and the versions are those stamped on the two
// fixture plug-ins.
std::string ConfigFor(const std::string& host) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><config>"
           "<item id=\"setup_url\">" +
           host +
           "/setup</item>"
           "<item id=\"configuration_setup\">configuration-setup.sh</item>"
           "<item id=\"analysis_lib\">libkvo_analysis.so</item>"
           "<item id=\"analysis_lib_version\">1.0.0.1</item>"
           "<item id=\"analysis_lib_setup\">analysis-setup.sh</item>"
           "<item id=\"detection_lib\">libkvo_detection.so</item>"
           "<item id=\"detection_lib_version\">2.3.0.4</item>"
           "<item id=\"detection_lib_setup\">detection-setup.sh</item>"
           "<item id=\"ws_host\">" +
           host + "</item></config>";
}

TEST(ServiceServerTest, ConfigurationDocumentPointsBackAtTheServiceAsReached) {
    ServiceFixture service;
    struct Case {
        const char* what;
        httplib::Headers headers;
        std::string host;
    };
    // With no headers given, the HTTP client sends the address and port it connects to as Host,
    // which equals service.host().
    const std::vector<Case> cases = {
        {"the client's own Host header", {}, service.host()},
        {"a name the client used", {{"Host", "kvo.example:8080"}}, "kvo.example:8080"},
        {"a Host header that would break the document falls back to the listening address",
         {{"Host", "x\"><item id=\"ws_host\">evil"}},
         service.host()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = service.Client().Get(ServiceServer::kConfigPath, c.headers);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body, ConfigFor(c.host));
    }
}

TEST(ServiceServerTest, WsdlDescribesTheThreeOperationsAtThisAddress) {
    ServiceFixture service;
    const auto reply = service.Client().Get(std::string(ServiceServer::kServicePath) + "?WSDL");
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200);
    const XmlDocument wsdl(reply->body);
    EXPECT_EQ(XmlDocument::LocalName(wsdl.Root()), "definitions");
    // A WSDL may list the same operation under several bindings; the set folds these into one name
    // each.
    std::set<std::string> operations;
    for (const xmlNode* binding : XmlDocument::Children(wsdl.Root(), "binding")) {
        for (const xmlNode* op : XmlDocument::Children(binding, "operation")) {
            operations.insert(XmlDocument::Attribute(op, "name"));
        }
    }
    EXPECT_EQ(operations, (std::set<std::string>{"LoadXmlDoc", "ReqXml", "ScoreSysInfo"}));
    const xmlNode* port = XmlDocument::Child(XmlDocument::Child(wsdl.Root(), "service"), "port");
    ASSERT_NE(port, nullptr);
    // The port is chosen anew for each fixture, so only an address filled in at run time can
    // match.
    EXPECT_EQ(XmlDocument::Attribute(XmlDocument::Child(port, "address"), "location"),
              "http://" + service.host() + ServiceServer::kServicePath);
}

TEST(ServiceServerTest, MinisignAcceptsEverySetupProgramAndRefusesAChangedOne) {
    ServiceFixture service;
    // The public key is passed to minisign on its command line with -P, so no key file is needed.
    const std::string key = service.key().PublicKeyLine();
    for (const std::string name :
         {"configuration-setup.sh", "analysis-setup.sh", "detection-setup.sh"}) {
        SCOPED_TRACE(name);
        const auto program = service.Client().Get("/setup/" + name);
        const auto signature = service.Client().Get("/setup/" + name + ".minisig");
        // Both results are checked first because a failed request holds no response to read a
        // status from.
        ASSERT_TRUE(program && signature);
        ASSERT_EQ(program->status, 200);
        ASSERT_EQ(signature->status, 200);
        EXPECT_TRUE(program->body.starts_with("#!/bin/sh\n"));
        const fs::path file = service.dir() / name;
        WriteFile(file, program->body);
        // Without an explicit signature path, minisign looks for the file's name with ".minisig"
        // added, so the signature goes beside the program.
        WriteFile(file.string() + ".minisig", signature->body);

        const auto verified = RunProcess({"minisign", "-V", "-P", key, "-m", file.string()});
        EXPECT_EQ(verified.exit_code, 0) << verified.output;

        // A single added line feed must be enough to break verification. The signature beside it
        // stays as it was, so the refusal can only come from the changed program.
        WriteFile(file, program->body + "\n");
        const auto changed = RunProcess({"minisign", "-V", "-P", key, "-m", file.string()});
        EXPECT_NE(changed.exit_code, 0) << changed.output;
    }
    const auto missing = service.Client().Get("/setup/no-such-setup.sh");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST(ServiceServerTest, ConfigurationSetupInstallsBothPlugInsAndRecordsTheInstallation) {
    const std::string kvo = KVO_HOST_PROGRAM;
    // The script needs the host program to record the installation, and the registry queries below
    // run it too.
    if (!fs::exists(kvo)) {
        GTEST_SKIP() << "the kvo host is not part of this build";
    }
    ServiceFixture service;
    const auto program = service.Client().Get("/setup/configuration-setup.sh");
    ASSERT_TRUE(program);
    // The folder is not created here, so the script has to make it.
    const fs::path prefix = service.dir() / "prefix";
    const fs::path script = service.dir() / "setup.sh";
    WriteFile(script, program->body);
    // The script is started by its path, so it needs the execute permission as well as its
    // "#!/bin/sh" line.
    fs::permissions(script, fs::perms::owner_all);

    // KVO_PREFIX keeps the installation inside the temporary folder, and KVO names the host
    // program to use.
    const auto run = RunProcess({script.string()}, {{"KVO_PREFIX", prefix.string()}, {"KVO", kvo}});
    ASSERT_EQ(run.exit_code, 0) << run.output;

    const fs::path plugins = testing::FixturePluginDir();
    for (const std::string library : {"libkvo_analysis.so", "libkvo_detection.so"}) {
        EXPECT_EQ(ReadFile(prefix / "lib" / library), ReadFile(plugins / library)) << library;
        EXPECT_TRUE((fs::status(prefix / "lib" / library).permissions() & fs::perms::owner_exec) !=
                    fs::perms::none);
    }
    // Asks the host program for one value under the key and cuts it out of the printed text. An
    // answer without the marker gives "", which fails the checks below.
    const auto value = [&](const std::string& name) {
        const auto query = RunProcess({kvo, "--prefix", prefix.string(), "reg", "query",
                                       "HKLM\\software\\Kelvora", "/v", name});
        EXPECT_EQ(query.exit_code, 0) << query.output;
        const std::string marker = "REG_SZ    ";
        const auto at = query.output.find(marker);
        if (at == std::string::npos) {
            return std::string();
        }
        const auto end = query.output.find('\n', at);
        // The value runs from the end of the marker to the line feed. In "REG_SZ    /tmp/p" the
        // marker starts at 0 and is 10 long and the line feed is at 16, so 16 - 0 - 10 = 6
        // characters are taken. With no line feed the count is huge and substr stops at the end of
        // the text.
        return query.output.substr(at + marker.size(), end - at - marker.size());
    };
    EXPECT_EQ(value("AppDir"), prefix.string());
    EXPECT_EQ(value("LibDir"), (prefix / "lib").string());
    const std::string guid = value("run");
    // A GUID is 32 hexadecimal digits and 4 hyphens, 36 characters, and the braces make 38. The
    // size is asserted first because front, back and substr below rely on it.
    ASSERT_EQ(guid.size(), 38u) << guid;
    EXPECT_EQ(guid.front(), '{');
    EXPECT_EQ(guid.back(), '}');
    // Lower-case digits are not in the list, so they would fail here.
    EXPECT_EQ(guid.substr(1, 36).find_first_not_of("0123456789ABCDEF-"), std::string::npos) << guid;
}

TEST(ServiceServerTest, PlugInSetupReplacesOnlyItsOwnFileByRenaming) {
    ServiceFixture service;
    const auto program = service.Client().Get("/setup/analysis-setup.sh");
    ASSERT_TRUE(program);
    const fs::path prefix = service.dir() / "prefix";
    fs::create_directories(prefix / "lib");
    // Both plug-ins start with recognisable old text, which shows afterwards which of them the
    // script touched.
    WriteFile(prefix / "lib" / "libkvo_analysis.so", "old analysis");
    WriteFile(prefix / "lib" / "libkvo_detection.so", "old detection");
    const fs::path script = service.dir() / "setup.sh";
    WriteFile(script, program->body);
    fs::permissions(script, fs::perms::owner_all);

    // KVO names a program that does not exist, yet the run must exit with 0: installing a single
    // plug-in has to work without the host.
    const auto run = RunProcess({script.string()},
                                {{"KVO_PREFIX", prefix.string()}, {"KVO", "/nonexistent/kvo"}});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(ReadFile(prefix / "lib" / "libkvo_analysis.so"),
              ReadFile(testing::FixturePluginDir() / "libkvo_analysis.so"));
    // The other plug-in must come through untouched.
    EXPECT_EQ(ReadFile(prefix / "lib" / "libkvo_detection.so"), "old detection");
    // Nothing is left beside the plug-ins: the temporary copy became the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(prefix / "lib"), fs::directory_iterator()), 2);
}

TEST(ServiceServerTest, APlugInSetupThatFailsBeforeTheRenameLeavesTheOldPlugIn) {
    ServiceFixture service;
    const auto program = service.Client().Get("/setup/detection-setup.sh");
    ASSERT_TRUE(program);
    const fs::path prefix = service.dir() / "prefix";
    fs::create_directories(prefix / "lib");
    WriteFile(prefix / "lib" / "libkvo_detection.so", "old detection");
    const fs::path script = service.dir() / "setup.sh";
    WriteFile(script, program->body);
    fs::permissions(script, fs::perms::owner_all);
    // The new copy is complete, but the step that puts it in place fails.
    const fs::path tools = service.dir() / "tools";
    fs::create_directories(tools);
    WriteFile(tools / "mv", "#!/bin/sh\nexit 1\n");
    fs::permissions(tools / "mv", fs::perms::owner_all);

    // The tools folder comes first in PATH, so the script's mv resolves to the failing one while
    // its other commands are still found in the usual folders.
    const auto run = RunProcess(
        {script.string()},
        {{"KVO_PREFIX", prefix.string()}, {"PATH", tools.string() + ":" + std::getenv("PATH")}});
    EXPECT_NE(run.exit_code, 0) << run.output;
    // The old plug-in survives because the new copy was still under another name when the step
    // failed.
    EXPECT_EQ(ReadFile(prefix / "lib" / "libkvo_detection.so"), "old detection");
    EXPECT_EQ(std::distance(fs::directory_iterator(prefix / "lib"), fs::directory_iterator()), 1)
        << "the temporary copy was left behind";
}

TEST(ServiceServerTest, ABodyOverTheLimitGetsA413Fault) {
    HttpSettings limits;
    // The 2000 x's alone exceed this limit, while the second envelope below has to fit under it.
    limits.max_body_bytes = 1024;
    ServiceFixture service(limits);
    const std::string big = ControlEnvelope("<ReqXml xmlns=\"http://Kelvora/\"><data>" +
                                            std::string(2000, 'x') + "</data></ReqXml>");
    const auto reply = service.Post(big);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 413);
    // Sender is the SOAP 1.2 fault code that blames the request, not the service, so a client
    // knows that repeating it unchanged is no use.
    EXPECT_NE(reply->body.find("<soap12:Value>soap12:Sender</soap12:Value>"), std::string::npos)
        << reply->body;
    // The refusal concerns that one request: the same server must still answer a small one
    // normally.
    const auto small = service.Post(
        ControlEnvelope("<ReqXml xmlns=\"http://Kelvora/\"><data>office-suite</data></ReqXml>"));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->status, 200);
}

TEST(ServiceServerTest, ConcurrentClientsAreAllStored) {
    ServiceFixture service;
    constexpr int kClients = 8;
    constexpr int kReportsEach = 20;
    // Atomic because the client threads increment it at the same time.
    std::atomic<int> acknowledged = 0;
    std::vector<std::thread> clients;
    clients.reserve(kClients);
    for (int c = 0; c < kClients; ++c) {
        // c is captured by value since the loop changes it while the threads run. The rest is
        // captured by reference and outlives the threads, which are joined below.
        clients.emplace_back([&, c] {
            for (int r = 0; r < kReportsEach; ++r) {
                // Client and report number together make each id unique, such as "3-17" for report
                // 17 of client 3.
                const std::string id = std::to_string(c) + "-" + std::to_string(r);
                const auto reply = service.Post(ControlEnvelope(
                    "<LoadXmlDoc xmlns=\"http://Kelvora/\"><type>s</type><data><![CDATA["
                    "<session><session_id>" +
                    id +
                    "</session_id></session>]]></data>"
                    "</LoadXmlDoc>"));
                // A failed request only leaves the count short; the check comes after the joins.
                if (reply && reply->status == 200) {
                    ++acknowledged;
                }
            }
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    // 8 clients with 20 reports each make 160 acknowledgements.
    EXPECT_EQ(acknowledged, kClients * kReportsEach);
    // Reports arrive in an unpredictable order, so the ids are compared as sets.
    std::set<std::string> stored;
    for (const auto& report : service.storage().Reports()) {
        stored.insert(report.report.session_id);
    }
    std::set<std::string> expected;
    for (int c = 0; c < kClients; ++c) {
        for (int r = 0; r < kReportsEach; ++r) {
            expected.insert(std::to_string(c) + "-" + std::to_string(r));
        }
    }
    EXPECT_EQ(stored, expected);
}

// Opens a plain TCP connection to the loopback address, so that a test can send an incomplete
// request, which an HTTP client would not do. Returns -1 on failure; otherwise the caller owns the
// descriptor and must close it.
int ConnectedSocket(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address go into the structure in network byte order.
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(ServiceServerTest, ClientsThatStopHalfWayDoNotStarveTheOthers) {
    HttpSettings limits;
    // Two workers and a one-second header time-out let two quiet clients occupy the whole pool,
    // yet only briefly.
    limits.threads = 2;
    limits.header_timeout = std::chrono::seconds(1);
    ServiceFixture service(limits);
    // Every worker is held by a client that sent half a request and went quiet.
    std::vector<int> stalled;
    for (size_t i = 0; i < limits.threads; ++i) {
        const int fd = ConnectedSocket(service.port());
        ASSERT_GE(fd, 0);
        // The blank line that ends the headers is missing, so the server has to go on waiting for
        // more.
        const std::string half = "POST /kelvora.ws/KVOWebService.asmx HTTP/1.1\r\nHost: x\r\n";
        ASSERT_EQ(send(fd, half.data(), half.size(), 0), static_cast<ssize_t>(half.size()));
        stalled.push_back(fd);
    }
    // This request may have to wait until a time-out frees a worker. That takes about a second,
    // well within the client's ten-second read limit.
    const auto reply = service.Client().Get(ServiceServer::kConfigPath);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    // The read time-out ended the stalled connections: the server closes its side.
    for (const int fd : stalled) {
        // Bounds the wait for the server's close: if nothing arrives for ten seconds, recv returns
        // -1 and the check below fails instead of the test hanging.
        timeval limit{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buffer[512];
        ssize_t got = 0;
        // Skips whatever the server may send before closing. The loop ends with 0 on an orderly
        // close and with -1 on a time-out or a reset, and only 0 passes.
        while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0) {
        }
        EXPECT_EQ(got, 0) << "the connection was not closed";
        close(fd);
    }
}

}  // namespace
}  // namespace kvo::service
