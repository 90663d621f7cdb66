// Everything kvo-service reads from outside: SOAP envelopes (with the reports and score requests
// inside them), catalogue files and plug-in images. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <string>

#include "catalogue_reader.h"
#include "plugin_version.h"
#include "report_reader.h"
#include "score_service.h"
#include "soap_endpoint.h"
#include "sqlite_storage.h"

namespace {

kvo::service::SqliteStorage& FuzzStorage() {
    static kvo::service::SqliteStorage storage(":memory:");
    return storage;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kvo::service;
    using Reader = void (*)(const std::string&);
    static constexpr Reader kReaders[] = {
        [](const std::string& text) { SoapEndpoint(FuzzStorage()).Handle(text); },
        [](const std::string& text) { ScoreService(FuzzStorage()).Answer(text); },
        [](const std::string& text) { ReportReader::Read("t", text); },
        [](const std::string& text) { CatalogueReader::ReadTests(text); },
        [](const std::string& text) { CatalogueReader::ReadScores(text); },
        [](const std::string& text) { PluginVersion::FromImage(text); },
    };
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        kReaders[data[0] % std::size(kReaders)](text);
    } catch (const std::exception&) {
        // Refusing bad input is the readers' job; crashing or leaking is not.
    }
    return 0;
}
