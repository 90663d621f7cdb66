// What kvo-service counts for a Prometheus scrape: requests by endpoint and status with their
// latency, connections, group-commit batches, storage errors, stored reports, and the gauges its
// parts watch (open connections, queue depths). Counting is lock-free: relaxed atomics, the
// per-request ones in a shard of the counting thread's own, summed only when a scrape asks.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kvo::service {

enum class ReportKind;

class ServiceMetrics {
  public:
    // Endpoints past the first kMostEndpoints count as the "none" one, as unmatched paths do.
    static constexpr std::size_t kMostEndpoints = 64;
    static constexpr std::size_t kNoEndpoint = 0;
    static constexpr std::string_view kNoEndpointName = "none";

    struct Gauge {
        std::string family;  // "kvo_queue_depth"
        std::string labels;  // "queue=\"storage\"", or empty
        std::function<double()> read;
    };

    // A gauge read when a scrape asks; it stops being shown when its Watch goes.
    class Watch {
      public:
        Watch() = default;
        Watch(ServiceMetrics* metrics, std::list<Gauge>::iterator gauge)
            : metrics_(metrics), gauge_(gauge) {}
        ~Watch();
        Watch(Watch&& other) noexcept;
        Watch& operator=(Watch&&) = delete;
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

      private:
        ServiceMetrics* metrics_ = nullptr;
        std::list<Gauge>::iterator gauge_;
    };

    static ServiceMetrics& Instance();
    // Zeroes every count; for tests only.
    static void ResetForTests();

    // The index requests of `name` (a route's path) are counted under; the same name gives the
    // same index.
    std::size_t Endpoint(std::string_view name);
    void CountRequest(std::size_t endpoint, int status, std::chrono::microseconds duration);
    void CountConnection(bool refused);
    void CountBatch(std::size_t reports, std::chrono::microseconds commit_time);
    void CountStorageError();
    void CountStored(ReportKind kind);
    // `family` is described once, by the first watch of it.
    Watch WatchGauge(std::string family, std::string help, std::string labels,
                     std::function<double()> read);

    // Everything counted and watched, in Prometheus' text format (version 0.0.4).
    std::string Text();

    static constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

  private:
    static constexpr std::array<int, 17> kStatuses = {200, 204, 302, 304, 400, 401, 403, 404, 405,
                                                      408, 413, 414, 429, 431, 500, 503, 504};
    static constexpr std::size_t kSlots = kStatuses.size() + 1;  // the last: any other status
    static constexpr std::array<double, 15> kLatencyBounds = {
        0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
        0.05,   0.1,     0.25,   0.5,   1,      2.5,   10};
    static constexpr std::array<double, 15> kBatchBounds = {
        1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384};
    static constexpr std::array<double, 12> kCommitBounds = {
        0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 5};
    using Count = std::atomic<std::uint64_t>;

    // One thread's request counts; only that thread adds to it.
    struct alignas(64) Shard {
        std::array<std::array<Count, kSlots>, kMostEndpoints> requests{};
        std::array<std::array<Count, kLatencyBounds.size() + 1>, kMostEndpoints> latency{};
        std::array<Count, kMostEndpoints> latency_micros{};
    };

    template <std::size_t N>
    struct Histogram {
        std::array<Count, N + 1> buckets{};
        Count sum{};  // in the unit `scale` turns into the family's
        void Add(double value, std::uint64_t amount, const std::array<double, N>& bounds);
    };

    ServiceMetrics();
    Shard& MyShard();
    void Reset();
    void RequestsText(std::string& out);
    void GaugesText(std::string& out);

    std::mutex mutex_;  // the endpoint names, the shards' list and the gauges
    std::vector<std::string> endpoints_;
    std::vector<std::unique_ptr<Shard>> shards_;
    std::list<Gauge> gauges_;
    std::vector<std::pair<std::string, std::string>> gauge_help_;

    Count connections_{};
    Count refused_connections_{};
    Histogram<kBatchBounds.size()> batches_;
    Histogram<kCommitBounds.size()> commit_micros_;
    Count storage_errors_{};
    std::array<Count, 3> stored_{};  // by ReportKind
};

}  // namespace kvo::service
