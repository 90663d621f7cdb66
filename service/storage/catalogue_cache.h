// The catalogues held in memory and matched there, so a score request costs no database query.
// The backend keeps a generation number that every import raises; the cache asks for it at most
// once per refresh interval and reloads both catalogues when it changed, so an import made by
// any instance (or by `kvo-service import` in another process) is served within that interval.
// Lookups read the index without a shared lock: each thread keeps its own reference to the
// current index and takes the mutex only when the version number says the index was replaced.
// Given somewhere to post work, a lookup holding an index checked within the refresh time never
// asks the database itself: the check is posted there, one at a time, and the lookup answers
// from the index it has.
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

    // Runs `job` elsewhere; false when it cannot take it now.
    using Post = std::function<bool(std::function<void()>)>;
    // Where the generation checks run from now on; none: on the looking-up thread.
    void CheckOn(Post post);
    // True when an index is loaded and checked within the refresh time, so a lookup neither
    // waits for the database nor misses an import older than that.
    bool Fresh();

  private:
    class Index;
    struct Held;
    static Held& ThisThread();
    void TakeCurrent(Held& held);
    const Index& Current();
    bool Fresh(std::int64_t now) const;
    std::int64_t CheckInterval() const;
    // False when there is nowhere to post the check, so the caller makes it.
    bool PostCheck();
    void Check();
    void Publish(std::shared_ptr<const Index> index);

    Source source_;
    std::chrono::nanoseconds refresh_;
    const std::uint64_t id_;  // tells this cache's per-thread references from another's
    std::atomic<std::int64_t> next_check_{0};  // steady clock, nanoseconds
    std::mutex reload_mutex_;                  // one reload at a time
    std::mutex index_mutex_;                   // guards index_
    std::shared_ptr<const Index> index_;
    std::atomic<std::uint64_t> version_{0};  // raised whenever index_ is replaced
    std::mutex post_mutex_;                  // guards post_
    Post post_;
    std::atomic<bool> checking_{false};        // a posted check has not ended yet
    std::atomic<bool> posting_{false};         // post_ is set
    std::atomic<std::int64_t> checked_at_{0};  // when the last check that ended began
};

}  // namespace kvo::service
