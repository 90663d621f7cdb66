// The catalogues held in memory and matched there, so a score request costs no database query.
// The backend keeps a generation number that every import raises; the cache asks for it at most
// once per refresh interval and reloads both catalogues when it changed, so an import made by
// any instance (or by `kvo-service import` in another process) is served within that interval.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "storage.h"

namespace kvo::service {

struct CatalogueSnapshot {
    std::int64_t generation = 0;
    std::vector<CatalogueTest> tests;
    std::vector<ScoreEntry> scores;  // in the order they were imported
};

class CatalogueCache {
  public:
    struct Source {
        std::function<std::int64_t()> generation;
        std::function<CatalogueSnapshot()> load;  // both catalogues as of one moment
    };

    CatalogueCache(Source source, std::chrono::milliseconds refresh);
    ~CatalogueCache();
    CatalogueCache(const CatalogueCache&) = delete;
    CatalogueCache& operator=(const CatalogueCache&) = delete;

    std::optional<CatalogueTest> FindTest(const std::string& id);
    std::optional<ScoreMatch> MatchGpu(const std::string& vendor_id, const std::string& device_id);
    std::optional<ScoreMatch> MatchText(ScoreKind kind, const std::string& text);
    bool Empty();
    // The next call reloads; for an import made through this process.
    void Invalidate();

  private:
    class Index;
    std::shared_ptr<const Index> Current();

    Source source_;
    std::chrono::nanoseconds refresh_;
    std::atomic<std::int64_t> next_check_{0};  // steady clock, nanoseconds
    std::mutex reload_mutex_;
    std::atomic<std::shared_ptr<const Index>> index_;
};

}  // namespace kvo::service
