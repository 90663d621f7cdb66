/*
 * Turns a database URL into the storage that serves it, going by the URL's prefix. Open checks
 * with IsUrl first, so whatever is not PostgreSQL after that is SQLite with a path.
 */
#include "storage_factory.h"

#include <stdexcept>

#include "postgres_storage.h"
#include "sqlite_storage.h"

namespace kvo::service {

namespace {

constexpr std::string_view kSqlite = "sqlite:";

bool IsPostgres(const std::string& url) {
    return url.starts_with("postgresql://") || url.starts_with("postgres://");
}

}  // namespace

std::string StorageFactory::DefaultUrl(const std::filesystem::path& data_dir) {
    return std::string(kSqlite) + (data_dir / "service.db").string();
}

bool StorageFactory::IsUrl(const std::string& text) {
    // A bare "sqlite:" is refused, as it names no file.
    return (text.starts_with(kSqlite) && text.size() > kSqlite.size()) || IsPostgres(text);
}

std::unique_ptr<Storage> StorageFactory::Open(const std::string& url, std::size_t connections,
                                              std::chrono::milliseconds deadline) {
    if (!IsUrl(url)) {
        throw std::invalid_argument(
            "--database needs sqlite:PATH or a postgresql:// connection URI");
    }
    if (IsPostgres(url)) {
        return std::make_unique<PostgresStorage>(url, connections, deadline);
    }
    // "sqlite:/data/service.db" is opened as "/data/service.db"; the pool size and the deadline go
    // to PostgreSQL only.
    return std::make_unique<SqliteStorage>(url.substr(kSqlite.size()));
}

}  // namespace kvo::service
