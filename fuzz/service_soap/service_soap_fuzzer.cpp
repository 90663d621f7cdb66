// Everything kvo-service reads from outside: SOAP envelopes (with the reports and score requests
// inside them), catalogue files and plug-in images. The first byte picks the reader.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iterator>
#include <string>

#include "catalogue_reader.h"
#include "plugin_version.h"
#include "report_reader.h"
#include "score_service.h"
#include "soap_endpoint.h"
#include "sqlite_storage.h"
#include "starter_catalogue.h"

namespace {

// A real database file: the storage's reading connections open the file by name, so they would
// not see an in-memory database. It holds the starter catalogue, so look-ups find rows.
kvo::service::SqliteStorage& FuzzStorage() {
    // Made before the storage, so it is removed after the storage closed.
    static const struct Folder {
        Folder() : path((std::filesystem::temp_directory_path() / "kvo-fuzz-XXXXXX").string()) {
            if (mkdtemp(path.data()) == nullptr)
                std::abort();
        }
        ~Folder() { std::filesystem::remove_all(path); }
        std::string path;
    } folder;
    static kvo::service::SqliteStorage storage(std::filesystem::path(folder.path) / "service.db");
    static const bool loaded = [] {
        storage.ReplaceTests(
            kvo::service::CatalogueReader::ReadTests(kvo::service::StarterTests()));
        storage.ReplaceScores(
            kvo::service::CatalogueReader::ReadScores(kvo::service::StarterScores()));
        return true;
    }();
    (void)loaded;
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
