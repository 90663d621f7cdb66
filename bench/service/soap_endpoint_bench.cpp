// Cost of one SOAP request inside the service, without HTTP: envelope parse, dispatch, database
// look-ups or the report's durable commit.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "catalogue_reader.h"
#include "soap_endpoint.h"
#include "sqlite_storage.h"
#include "starter_catalogue.h"

namespace {

using namespace kvo::service;

// Each request is this prefix, one operation element and kEnvelopeEnd, which closes Body and
// Envelope in the reverse of the order they open here.
const std::string kEnvelopeStart =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope "
    "xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' "
    "xmlns:xsd='http://www.w3.org/2001/XMLSchema' "
    "xmlns:soap12='http://www.w3.org/2003/05/soap-envelope'><soap12:Body>";
const std::string kEnvelopeEnd = "</soap12:Body></soap12:Envelope>";

// A service's storage in a temporary directory of its own, filled with the starter tests and
// scores so look-ups have rows to find.
class Service {
  public:
    Service() {
        // mkdtemp replaces the six X's in place, so the pattern has to be a writable string and
        // not a literal.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kvo-bench-XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        storage_ = std::make_unique<SqliteStorage>(dir_ / "service.db");
        storage_->ReplaceTests(CatalogueReader::ReadTests(StarterTests()));
        storage_->ReplaceScores(CatalogueReader::ReadScores(StarterScores()));
    }
    ~Service() { std::filesystem::remove_all(dir_); }
    SoapEndpoint Endpoint() { return SoapEndpoint(*storage_); }

  private:
    std::filesystem::path dir_;
    // Held by pointer because the database path is known only once the constructor has made the
    // directory.
    std::unique_ptr<SqliteStorage> storage_;
};

// Builds the service outside the timed loop, so only Handle and the status check are measured. The
// library may call a benchmark several times while it settles the iteration count, and each call
// starts from a new database.
void Run(benchmark::State& state, const std::string& body) {
    Service service;
    const SoapEndpoint endpoint = service.Endpoint();
    for (auto _ : state) {
        const SoapReply reply = endpoint.Handle(body);
        // A refused request could be quicker than an answered one, so any status but 200 marks the
        // run as failed instead of giving a time.
        if (reply.status != 200) {
            state.SkipWithError("request failed");
        }
        benchmark::DoNotOptimize(reply.body.data());
    }
}

// The system document travels as escaped text inside data, so its markup reaches the envelope
// parser as entities, unlike the CDATA section in BM_LoadXmlDocSession.
void BM_ScoreSysInfo(benchmark::State& state) {
    Run(state,
        kEnvelopeStart +
            "<ScoreSysInfo xmlns=\"http://Kelvora/\"><data>"
            "&lt;system&gt;&lt;group id=&quot;71105&quot; "
            "index=&quot;0&quot;&gt;&lt;vendor_id&gt;10de"
            "&lt;/vendor_id&gt;&lt;device_id&gt;1b80&lt;/device_id&gt;&lt;value&gt;GP104&lt;/"
            "value&gt;"
            "&lt;/group&gt;&lt;group id=&quot;71061&quot; index=&quot;0&quot;&gt;&lt;value&gt;"
            "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz (GenuineIntel family 6 model 158 stepping 10)"
            "&lt;/value&gt;&lt;/group&gt;&lt;group id=&quot;71060&quot; index=&quot;0&quot;&gt;"
            "&lt;value&gt;Debian GNU/Linux 12 (bookworm)&lt;/value&gt;&lt;/group&gt;&lt;/system&gt;"
            "</data></ScoreSysInfo>" +
            kEnvelopeEnd);
}
BENCHMARK(BM_ScoreSysInfo);

void BM_ReqXml(benchmark::State& state) {
    Run(state, kEnvelopeStart + "<ReqXml xmlns=\"http://Kelvora/\"><data>3d-game</data></ReqXml>" +
                   kEnvelopeEnd);
}
BENCHMARK(BM_ReqXml);

// Each report waits for its commit to reach the disk (synchronous=FULL).
void BM_LoadXmlDocSession(benchmark::State& state) {
    // The body is fixed, so every iteration sends the same session and computer ids.
    Run(state, kEnvelopeStart +
                   "<LoadXmlDoc xmlns=\"http://Kelvora/\"><type>s</type><data><![CDATA[<session>"
                   "<session_id>0123456789abcdef0123456789abcdef</session_id><computer_id>"
                   "6f9619ff8b86d011b42d00c04fc964ff</computer_id><application>tolm_ob"
                   "</application></session>]]></data></LoadXmlDoc>" +
                   kEnvelopeEnd);
}
BENCHMARK(BM_LoadXmlDocSession);

}  // namespace

BENCHMARK_MAIN();
