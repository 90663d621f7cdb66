/*
 * Builds the demo's two JSON documents and registers them as fixed routes beside the embedded page
 * files. The documents and files pass through SafeContent, so they carry the same two security
 * headers.
 */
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
        // The inner braces of id, description and items make a JSON object, as each pair starts
        // with a text.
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

void DemoSite::Register(RouteTable& routes) {
    routes.Add(RouteTable::Redirect("/demo", std::string(kPath)));
    // The JSON is built while registering, so a mistake in the starter catalogue throws out of
    // Register at that point and does not wait for a request.
    routes.Add(RouteTable::Fixed("/demo/tests.json", SafeContent(TestsJson(), "application/json")));
    routes.Add(RouteTable::Fixed("/demo/values.json",
                                 SafeContent(display::DisplayRules().dump(), "application/json")));
    for (const EmbeddedFile& file : DemoFiles()) {
        routes.Add(RouteTable::Fixed(file.PathUnder(kPath), SafeContent(file.text, file.type)));
    }
}

}  // namespace kvo::service
