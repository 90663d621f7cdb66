#include "catalogue_cache.h"

#include <map>
#include <unordered_map>
#include <utility>

namespace kvo::service {

namespace {

std::string AsciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// "0x10DE", "10de" and "010de" name the same PCI id.
std::string NormalisedPciId(const std::string& id) {
    std::string lower = AsciiLower(id);
    if (lower.starts_with("0x")) {
        lower.erase(0, 2);
    }
    const auto first = lower.find_first_not_of('0');
    if (first == std::string::npos) {
        return lower.empty() ? lower : "0";
    }
    return lower.substr(first);
}

// Ids start at 1, so the cache_id 0 of a fresh Held matches no cache.
std::uint64_t NextCacheId() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

std::int64_t SteadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

class CatalogueCache::Index {
  public:
    explicit Index(CatalogueSnapshot snapshot) : generation(snapshot.generation) {
        empty = snapshot.tests.empty() && snapshot.scores.empty();
        for (auto& test : snapshot.tests) {
            tests.emplace(test.id, std::move(test));
        }
        for (const auto& s : snapshot.scores) {
            const ScoreMatch match{s.score, s.catalogue_id};
            if (s.kind == ScoreKind::kGpu) {
                // The first row for a device wins, as it was imported.
                gpus.emplace(std::pair(NormalisedPciId(s.vendor_id), NormalisedPciId(s.device_id)),
                             match);
            } else if (!s.pattern.empty()) {
                patterns[static_cast<size_t>(s.kind)].push_back({AsciiLower(s.pattern), match});
            }
        }
    }

    struct Pattern {
        std::string lowered;
        ScoreMatch match;
    };

    std::int64_t generation;
    bool empty;
    std::unordered_map<std::string, CatalogueTest> tests;
    std::map<std::pair<std::string, std::string>, ScoreMatch> gpus;
    // The GPU slot stays empty, since those rows go to gpus, so MatchText finds nothing for kGpu.
    std::vector<Pattern> patterns[3];  // by ScoreKind
};

CatalogueCache::CatalogueCache(Source source, std::chrono::milliseconds refresh)
    : source_(std::move(source)), refresh_(refresh), id_(NextCacheId()) {}

CatalogueCache::~CatalogueCache() = default;

void CatalogueCache::Invalidate() {
    // Waits for a running reload, which could otherwise publish its older snapshot after this
    // reset. The next Current then finds no index and loads one.
    const std::lock_guard lock(reload_mutex_);
    Publish(nullptr);
    next_check_ = 0;
}

void CatalogueCache::Publish(std::shared_ptr<const Index> index) {
    // Index and version change under one lock, so take_current never pairs a new version with an
    // old index.
    const std::lock_guard lock(index_mutex_);
    index_ = std::move(index);
    version_.fetch_add(1, std::memory_order_release);
}

// The index a thread used last; it stays alive with this reference until the thread takes a
// newer one, so the caller reads it without any lock.
struct CatalogueCache::Held {
    std::uint64_t cache_id = 0;
    std::uint64_t version = 0;
    std::shared_ptr<const Index> index;
};

CatalogueCache::Held& CatalogueCache::ThisThread() {
    thread_local Held held;
    return held;
}

void CatalogueCache::TakeCurrent(Held& held) {
    if (held.cache_id != id_ || held.version != version_.load(std::memory_order_acquire)) {
        const std::lock_guard lock(index_mutex_);
        held = {id_, version_.load(std::memory_order_relaxed), index_};
    }
}

bool CatalogueCache::Fresh() {
    Held& held = ThisThread();
    TakeCurrent(held);
    return held.index && Fresh(SteadyNow());
}

bool CatalogueCache::Fresh(std::int64_t now) const {
    return now < checked_at_.load(std::memory_order_relaxed) + refresh_.count();
}

std::int64_t CatalogueCache::CheckInterval() const {
    // Checks made elsewhere start twice per refresh time, so one ends before the index is stale.
    return posting_.load(std::memory_order_relaxed) ? refresh_.count() / 2 : refresh_.count();
}

const CatalogueCache::Index& CatalogueCache::Current() {
    Held& held = ThisThread();
    TakeCurrent(held);
    const std::int64_t now = SteadyNow();
    std::int64_t due = next_check_.load(std::memory_order_relaxed);
    // One caller per interval asks the database (or posts the question while the index it has is
    // fresh); the others answer from the index they have.
    if (held.index &&
        (now < due || !next_check_.compare_exchange_strong(due, now + CheckInterval()) ||
         (Fresh(now) && PostCheck()))) {
        return *held.index;
    }
    // Only a reload publishes a new index, so the one taken under this lock is the newest.
    const std::lock_guard lock(reload_mutex_);
    TakeCurrent(held);
    const std::int64_t asked = SteadyNow();
    if (!held.index || source_.generation() != held.index->generation) {
        Publish(std::make_shared<const Index>(source_.load()));
        next_check_ = SteadyNow() + CheckInterval();
        TakeCurrent(held);
    }
    checked_at_ = asked;
    return *held.index;
}

void CatalogueCache::CheckOn(Post post) {
    const std::lock_guard lock(post_mutex_);
    posting_ = static_cast<bool>(post);
    post_ = std::move(post);
    checking_ = false;  // a check posted to the last place may have been dropped there
}

bool CatalogueCache::PostCheck() {
    const std::lock_guard lock(post_mutex_);
    if (!post_) {
        return false;
    }
    // A full queue leaves the check to the next interval.
    if (!checking_.exchange(true) && !post_([this] { Check(); })) {
        checking_ = false;
    }
    return true;
}

void CatalogueCache::Check() {
    try {
        const std::lock_guard lock(reload_mutex_);
        Held& held = ThisThread();
        TakeCurrent(held);
        const std::int64_t asked = SteadyNow();
        if (held.index && source_.generation() != held.index->generation) {
            Publish(std::make_shared<const Index>(source_.load()));
            next_check_ = SteadyNow() + CheckInterval();
        }
        checked_at_ = asked;
    } catch (...) {
        // The next lookup loads where it may wait, and its caller hears why that failed.
        Invalidate();
        checking_ = false;
        throw;
    }
    checking_ = false;
}

std::optional<CatalogueTest> CatalogueCache::FindTest(const std::string& id) {
    const Index& index = Current();
    const auto found = index.tests.find(id);
    if (found == index.tests.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<ScoreMatch> CatalogueCache::MatchGpu(const std::string& vendor_id,
                                                   const std::string& device_id) {
    const Index& index = Current();
    const std::string vendor = NormalisedPciId(vendor_id);
    // A row for the exact device wins over the vendor-wide row.
    for (const std::string& device : {NormalisedPciId(device_id), std::string()}) {
        const auto found = index.gpus.find({vendor, device});
        if (found != index.gpus.end()) {
            return found->second;
        }
    }
    return std::nullopt;
}

std::optional<ScoreMatch> CatalogueCache::MatchText(ScoreKind kind, const std::string& text) {
    const Index& index = Current();
    const std::string lowered = AsciiLower(text);
    const Index::Pattern* best = nullptr;
    for (const auto& pattern : index.patterns[static_cast<size_t>(kind)]) {
        if ((!best || pattern.lowered.size() > best->lowered.size()) &&
            lowered.find(pattern.lowered) != std::string::npos) {
            best = &pattern;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    return best->match;
}

bool CatalogueCache::Empty() {
    return Current().empty;
}

}  // namespace kvo::service
