// CatalogueCache read from many threads while imports replace the catalogue, and several caches
// used from one thread: each lookup answers from one whole catalogue, and a replacement reaches
// every thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "catalogue_cache.h"

namespace kvo::service {
namespace {

using namespace std::chrono_literals;

// A catalogue whose GPU row and test both carry `generation`, so a lookup tells which one it read.
CatalogueSnapshot Catalogue(std::int64_t generation) {
    CatalogueSnapshot snapshot;
    snapshot.generation = generation;
    snapshot.tests.push_back({"game", std::to_string(generation), {}});
    snapshot.scores.push_back({ScoreKind::kGpu, "10de", "1b80", "", std::to_string(generation),
                               "gpu-" + std::to_string(generation)});
    return snapshot;
}

// The catalogue of a database whose generation an import raises.
struct Database {
    std::atomic<std::int64_t> generation{1};
    CatalogueCache::Source Source() {
        return {[this] { return generation.load(); }, [this] { return Catalogue(generation); }};
    }
};

TEST(CatalogueCacheTest, ThreadsReadWholeCataloguesWhileImportsReplaceThem) {
    Database database;
    CatalogueCache cache(database.Source(), 1ms);
    constexpr int kImports = 200;
    std::atomic<bool> importing{true};
    std::atomic<int> torn{0};
    std::atomic<int> stale{0};
    constexpr int kReaders = 8;
    std::vector<std::thread> readers;
    readers.reserve(kReaders);
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&] {
            while (importing) {
                const auto gpu = cache.MatchGpu("0x10DE", "1B80");
                if (!gpu || gpu->catalogue_id != "gpu-" + gpu->score) {
                    ++torn;
                }
            }
            // The same thread comes to answer from the last import once a refresh time has passed
            // (while one thread reloads, the others answer from the catalogue they have). The
            // bound only keeps a cache that never refreshes from hanging the test.
            const std::string last = std::to_string(database.generation.load());
            const auto bound = std::chrono::steady_clock::now() + 30s;
            bool seen = false;
            while (!seen && std::chrono::steady_clock::now() < bound) {
                std::this_thread::yield();
                seen = cache.FindTest("game")->description == last;
            }
            if (!seen) {
                ++stale;
            }
        });
    }
    for (int i = 0; i < kImports; ++i) {
        ++database.generation;
        if (i % 2 == 0) {
            cache.Invalidate();  // an import through this process
        }
        std::this_thread::sleep_for(100us);
    }
    importing = false;
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(stale, 0);
}

TEST(CatalogueCacheTest, CachesUsedInTurnFromOneThreadKeepTheirOwnCatalogues) {
    Database first;
    Database second;
    second.generation = 7;
    for (int round = 0; round < 3; ++round) {
        // Caches made and dropped in turn may reuse one address; none may answer with another's.
        CatalogueCache a(first.Source(), 1h);
        CatalogueCache b(second.Source(), 1h);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(a.FindTest("game")->description, "1");
            EXPECT_EQ(b.FindTest("game")->description, "7");
        }
    }
}

TEST(CatalogueCacheTest, ChecksPostedElsewhereLeaveTheLookupToTheCatalogueItHolds) {
    std::atomic<std::int64_t> generation{1};
    std::atomic<int> generation_reads{0};
    CatalogueCache cache({[&] {
                              ++generation_reads;
                              return generation.load();
                          },
                          [&] { return Catalogue(generation); }},
                         1s);
    std::vector<std::function<void()>> posted;
    cache.CheckOn([&](std::function<void()> job) {
        posted.push_back(std::move(job));
        return true;
    });
    EXPECT_FALSE(cache.Fresh());
    EXPECT_EQ(cache.FindTest("game")->description, "1");  // nothing held yet: loads at once
    EXPECT_TRUE(cache.Fresh());

    generation = 2;
    // Half the refresh time on, lookups post one check and answer from what they hold.
    const auto bound = std::chrono::steady_clock::now() + 30s;
    while (posted.empty() && std::chrono::steady_clock::now() < bound) {
        EXPECT_EQ(cache.FindTest("game")->description, "1");
    }
    EXPECT_EQ(cache.FindTest("game")->description, "1");
    EXPECT_EQ(generation_reads, 0);
    ASSERT_EQ(posted.size(), 1u);  // one check at a time
    posted.front()();
    EXPECT_EQ(generation_reads, 1);
    EXPECT_EQ(cache.FindTest("game")->description, "2");
    EXPECT_TRUE(cache.Fresh());

    cache.Invalidate();
    EXPECT_FALSE(cache.Fresh());
}

}  // namespace
}  // namespace kvo::service
