/*
 * Picks the database once, in the constructor, and Execute then follows that choice by whether a
 * cluster exists. Any backend name other than "postgresql" means SQLite. Each call opens a
 * connection of its own.
 */
#include "backend_database.h"

#include <sqlite3.h>

#include <stdexcept>

#include "postgres_connection.h"
#include "storage_factory.h"

namespace kvo::service::testing {

BackendDatabase::BackendDatabase(const std::string& backend, const std::filesystem::path& folder)
    : folder_(folder) {
    if (backend == "postgresql") {
        cluster_ = std::make_unique<PostgresCluster>();
        url_ = cluster_->CreateDatabase();
    } else {
        std::filesystem::create_directories(folder_);
        url_ = StorageFactory::DefaultUrl(folder_);
    }
}

void BackendDatabase::Execute(const std::string& sql) const {
    if (cluster_) {
        PostgresConnection(url_).Execute(sql.c_str());
        return;
    }
    sqlite3* db = nullptr;
    const int opened = sqlite3_open((folder_ / "service.db").c_str(), &db);
    char* error = nullptr;
    const int rc =
        opened == SQLITE_OK ? sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) : opened;
    // Copied before the free and the close below, which end the life of both texts; a failed open
    // reports through the handle.
    const std::string message = error ? error : sqlite3_errmsg(db);
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) {
        throw std::runtime_error("SQLite: " + message);
    }
}

}  // namespace kvo::service::testing
