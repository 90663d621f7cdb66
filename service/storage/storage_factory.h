// Opens the storage a database URL names:
//   sqlite:PATH          an SQLite database file (made when missing)
//   postgresql://...     a PostgreSQL database, as a libpq connection URI ("postgres://" too)
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "storage.h"

namespace kvo::service {

class StorageFactory {
  public:
    // The default: the SQLite database in the data folder.
    static std::string DefaultUrl(const std::filesystem::path& data_dir);
    // `connections` bounds a server database's connection pool. Throws std::invalid_argument
    // for a URL of no known kind (without repeating it: it may hold a password), and
    // std::runtime_error when the database cannot be opened.
    // `deadline` bounds each call to a server database (none: no bound).
    static std::unique_ptr<Storage> Open(const std::string& url, std::size_t connections,
                                         std::chrono::milliseconds deadline = {});
    static bool IsUrl(const std::string& text);
};

}  // namespace kvo::service
