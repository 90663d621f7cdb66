// A running kvo-service inside the test process: a real SQLite database, signing key and
// setup programs in a temporary folder, and the HTTP server on an ephemeral 127.0.0.1 port.
// Tests talk to it with cpp-httplib's client, as any other client would.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "minisign_key.h"
#include "service_server.h"
#include "setup_programs.h"
#include "sqlite_storage.h"
#include "support/temp_dir.h"

namespace kvo::service::testing {

class ServiceFixture {
  public:
    // With `windows_plugins`, it also serves the Windows setup programs of both builds made
    // from the "windows" and "windows/x64" folders there.
    explicit ServiceFixture(const HttpSettings& settings = {},
                            const std::filesystem::path& windows_plugins = {});
    ~ServiceFixture();
    ServiceFixture(const ServiceFixture&) = delete;
    ServiceFixture& operator=(const ServiceFixture&) = delete;

    int port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    httplib::Client Client() const;
    // POSTs a SOAP body the way the control does.
    httplib::Result Post(const std::string& body) const;

    const std::filesystem::path& dir() const { return dir_.path(); }
    SqliteStorage& storage() { return *storage_; }
    const MinisignKey& key() const { return *key_; }

  private:
    kvo::testing::TempDir dir_;
    std::unique_ptr<SqliteStorage> storage_;
    std::unique_ptr<MinisignKey> key_;
    std::unique_ptr<SetupPrograms> setups_;
    std::unique_ptr<SetupPrograms> windows_setups_;
    std::unique_ptr<SetupPrograms> windows_x64_setups_;
    std::unique_ptr<ServiceServer> server_;
    std::thread thread_;
    int port_ = 0;
};

// The folder holding the fixture plug-ins libkvo_analysis.so (1, 0, 0, 1) and
// libkvo_detection.so (2, 3, 0, 4).
std::filesystem::path FixturePluginDir();

// The starter catalogue, as a fresh service loads it.
void LoadStarterCatalogue(Storage& storage);

}  // namespace kvo::service::testing
