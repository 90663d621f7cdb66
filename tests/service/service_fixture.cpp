/*
 * Builds the parts of a service in dependency order (database, signing key, setup programs,
 * server), then runs the server loop on a thread of its own. The server is handed references to
 * the storage and setup programs that the fixture owns, so these must outlive it. The destructor
 * ends the loop and joins the thread before a member goes away.
 */
#include "service_fixture.h"

#include "catalogue_reader.h"
#include "shell_setup_builder.h"
#include "starter_catalogue.h"
#include "windows_setup_builder.h"

namespace kvo::service::testing {

std::filesystem::path FixturePluginDir() {
    return KVO_FIXTURE_PLUGIN_DIR;
}

void LoadStarterCatalogue(Storage& storage) {
    storage.ReplaceTests(CatalogueReader::ReadTests(StarterTests()));
    storage.ReplaceScores(CatalogueReader::ReadScores(StarterScores()));
}

ServiceFixture::ServiceFixture(const HttpSettings& settings,
                               const std::filesystem::path& windows_plugins) {
    storage_ = std::make_unique<SqliteStorage>(dir_.path() / "service.db");
    LoadStarterCatalogue(*storage_);
    key_ = std::make_unique<MinisignKey>(MinisignKey::LoadOrCreate(dir_.path() / "setup.key"));
    setups_ = std::make_unique<SetupPrograms>(std::make_unique<ShellSetupBuilder>(),
                                              FixturePluginDir(), *key_);
    server_ = std::make_unique<ServiceServer>(*storage_, *setups_, settings);
    // Without a Windows folder both Windows pointers stay null and the server is never told of
    // them.
    if (!windows_plugins.empty()) {
        windows_setups_ = std::make_unique<SetupPrograms>(std::make_unique<WindowsSetupBuilder>(),
                                                          windows_plugins, *key_);
        windows_x64_setups_ = std::make_unique<SetupPrograms>(
            std::make_unique<WindowsSetupBuilder>(WindowsSetupBuilder::Arch::kX64), windows_plugins,
            *key_);
        server_->SetWindowsSetups(*windows_setups_, *windows_x64_setups_);
    }
    // Bound, the server listens: a client's connection waits in the backlog until Run accepts
    // it, and a Stop before Run ends it as soon as it starts.
    port_ = server_->Bind("127.0.0.1", 0);
    // Started last, once the server is set up and port_ is written.
    thread_ = std::thread([this] { server_->Run(); });
}

ServiceFixture::~ServiceFixture() {
    // Stop makes Run return so that join can finish; destroying a thread that is still joinable
    // would terminate the process. Members then go in reverse order of declaration, the server
    // before what it refers to.
    server_->Stop();
    thread_.join();
}

httplib::Client ServiceFixture::Client() const {
    httplib::Client client("127.0.0.1", port_);
    // After ten silent seconds the request fails instead of hanging the test.
    client.set_read_timeout(10, 0);
    return client;
}

httplib::Result ServiceFixture::Post(const std::string& body) const {
    return Client().Post(ServiceServer::kServicePath, body, "application/soap+xml; charset=utf-8");
}

}  // namespace kvo::service::testing
