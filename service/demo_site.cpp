#include "demo_site.h"

#include <nlohmann/json.hpp>
#include <string>

#include "catalogue_reader.h"
#include "demo_files.h"
#include "starter_catalogue.h"
#include "value_format.h"

namespace kvo::service {

namespace {

std::string TestsJson() {
    nlohmann::json tests = nlohmann::json::array();
    for (const CatalogueTest& test : CatalogueReader::ReadTests(StarterTests())) {
        nlohmann::json items = nlohmann::json::array();
        for (const RequirementItem& item : test.items) {
            items.push_back(item.id);
        }
        tests.push_back({{"id", test.id}, {"description", test.description}, {"items", items}});
    }
    return tests.dump();
}

// The page runs only its own files; nothing it shows is taken for a type it is not.
HttpResponse SafeContent(std::string body, std::string type) {
    return {.status = 200,
            .content_type = std::move(type),
            .headers = {{"Content-Security-Policy", "default-src 'self'"},
                        {"X-Content-Type-Options", "nosniff"}},
            .body = std::move(body),
            .reason = {}};
}

}  // namespace

std::optional<HttpResponse> DemoSite::Find(std::string_view path) {
    if (path == "/demo") {
        return HttpResponse{.status = 302,
                            .content_type = {},
                            .headers = {{"Location", std::string(kPath)}},
                            .body = {},
                            .reason = {}};
    }
    if (path == "/demo/tests.json") {
        static const std::string tests = TestsJson();
        return SafeContent(tests, "application/json");
    }
    if (path == "/demo/values.json") {
        static const std::string rules = display::DisplayRules().dump();
        return SafeContent(rules, "application/json");
    }
    if (const EmbeddedFile* file = EmbeddedFile::Find(DemoFiles(), kPath, path)) {
        return SafeContent(file->text, file->type);
    }
    return std::nullopt;
}

}  // namespace kvo::service
