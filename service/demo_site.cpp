#include "demo_site.h"

#include <nlohmann/json.hpp>
#include <string>

#include "catalogue_reader.h"
#include "demo_files.h"
#include "starter_catalogue.h"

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
void SetSafetyHeaders(httplib::Response& response) {
    response.set_header("Content-Security-Policy", "default-src 'self'");
    response.set_header("X-Content-Type-Options", "nosniff");
}

}  // namespace

void DemoSite::Route(httplib::Server& server) {
    server.Get("/demo", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/demo/");
    });
    server.Get("/demo/tests.json",
               [tests = TestsJson()](const httplib::Request&, httplib::Response& response) {
                   SetSafetyHeaders(response);
                   response.set_content(tests, "application/json");
               });
    for (const DemoFile& file : DemoFiles()) {
        const std::string name = file.name;
        const std::string path = name == "index.html" ? "/demo/" : "/demo/" + name;
        server.Get(path, [file](const httplib::Request&, httplib::Response& response) {
            SetSafetyHeaders(response);
            response.set_content(file.text, file.type);
        });
    }
}

}  // namespace kvo::service
