// Everything kvo-service reads from outside: SOAP envelopes (with the reports and score requests
// inside them), catalogue files and plug-in images. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <exception>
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
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    using namespace kvo::service;
    try {
        switch (data[0] % 5) {
            case 0:
                SoapEndpoint(FuzzStorage()).Handle(text);
                break;
            case 1:
                ScoreService(FuzzStorage()).Answer(text);
                break;
            case 2:
                ReportReader::Read("t", text);
                break;
            case 3:
                CatalogueReader::ReadTests(text);
                CatalogueReader::ReadScores(text);
                break;
            default:
                PluginVersion::FromImage(text);
        }
    } catch (const std::exception&) {
        // Refusing bad input is the readers' job; crashing or leaking is not.
    }
    return 0;
}
