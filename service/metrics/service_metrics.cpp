/*
 * Keeps the service's counts in relaxed atomics and renders them as Prometheus text. A request is
 * counted in a shard that belongs to the calling thread, and RequestsText() adds the shards up;
 * connections, batches, storage errors and stored reports go straight to atomics shared by the
 * threads. mutex_ guards the endpoint names, the list of shards and the gauges, not the counts
 * themselves. Text() holds it for the whole rendering, so a gauge's read function runs under it
 * and must not call anything here that locks it again.
 */
#include "service_metrics.h"

#include <algorithm>
#include <map>

#include "storage.h"

namespace kvo::service {

namespace {

// Counts order no other memory, so relaxed is enough. The price is that a scrape may see an event
// in one metric and not yet in a related one.
constexpr auto kRelaxed = std::memory_order_relaxed;

// The HELP and TYPE lines must come before the family's samples. `help` is written as given, so it
// has to be a single line.
void Family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// std::to_string gives six decimals, and the zeros at the end are cut: 0.00025 becomes "0.000250",
// then "0.00025". The point stops the cut, so 10 goes from "10.000000" to "10." and then "10", not
// "1". Anything that rounds to zero at six decimals prints as "0".
std::string Number(double value) {
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.ends_with('.')) {
        text.pop_back();
    }
    return text;
}

void Sample(std::string& out, std::string_view name, std::string_view labels,
            std::string_view value) {
    out.append(name);
    if (!labels.empty()) {
        out.append("{").append(labels).append("}");
    }
    out.append(" ").append(value).append("\n");
}

// A label's value as the text format escapes it.
std::string LabelValue(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c == '\n' ? 'n' : c;
    }
    return out;
}

// The comma is put in only between two non-empty parts, so a histogram without labels gets
// {le="1"} rather than {,le="1"}.
std::string Labels(std::string_view first, std::string_view second) {
    return first.empty() || second.empty() ? std::string(first.empty() ? second : first)
                                           : std::string(first) + "," + std::string(second);
}

// A histogram's lines from bucket counts of its own (not cumulative) and its sum.
template <std::size_t N>
void HistogramText(std::string& out, std::string_view name, std::string_view labels,
                   const std::array<double, N>& bounds,
                   const std::array<std::uint64_t, N + 1>& counts, double sum) {
    // Prometheus buckets are cumulative, hence the running total: counts of 2, 3 and 1 print as 2,
    // 5 and 6. The loop runs to N inclusive, for the +Inf bucket, which therefore equals the
    // _count line below.
    std::uint64_t total = 0;
    for (std::size_t i = 0; i <= N; ++i) {
        total += counts[i];
        const std::string le = i < N ? Number(bounds[i]) : "+Inf";
        Sample(out, std::string(name) + "_bucket", Labels(labels, "le=\"" + le + "\""),
               std::to_string(total));
    }
    Sample(out, std::string(name) + "_sum", labels, Number(sum));
    Sample(out, std::string(name) + "_count", labels, std::to_string(total));
}

// Reads the counts one after another, so together they are no snapshot of a single moment.
// HistogramText() works from this copy, which keeps its buckets and _count consistent with each
// other.
template <std::size_t N>
std::array<std::uint64_t, N> Load(const std::array<std::atomic<std::uint64_t>, N>& counts) {
    std::array<std::uint64_t, N> values{};
    for (std::size_t i = 0; i < N; ++i) {
        values[i] = counts[i].load(kRelaxed);
    }
    return values;
}

// Atomics can't be assigned from another array, so they are cleared one at a time.
template <std::size_t N>
void Zero(std::array<std::atomic<std::uint64_t>, N>& counts) {
    for (auto& count : counts) {
        count.store(0, kRelaxed);
    }
}

}  // namespace

// lower_bound finds the first bound not below the value, so a value equal to a bound falls in that
// bound's bucket, as "le" requires. With kBatchBounds both 5 and 8 go to index 3 (le 8), and 20000
// goes to index 15, the +Inf bucket. `amount` is the same quantity as an integer, so the sum needs
// no floating-point atomic.
template <std::size_t N>
void ServiceMetrics::Histogram<N>::Add(double value, std::uint64_t amount,
                                       const std::array<double, N>& bounds) {
    const auto bucket = std::lower_bound(bounds.begin(), bounds.end(), value) - bounds.begin();
    buckets[static_cast<std::size_t>(bucket)].fetch_add(1, kRelaxed);
    sum.fetch_add(amount, kRelaxed);
}

// The lock makes this wait for a scrape in progress. Once it returns, the gauge's read function
// isn't called again, so whatever that function refers to must live at least until then. A Watch
// must not be destroyed inside a read function, where the mutex is already held.
ServiceMetrics::Watch::~Watch() {
    if (metrics_ != nullptr) {
        const std::lock_guard lock(metrics_->mutex_);
        metrics_->gauges_.erase(gauge_);
    }
}

// Clearing the source leaves one owner, so the gauge is erased once. The copied iterator stays
// good because other insertions and erasures in a std::list don't disturb it.
ServiceMetrics::Watch::Watch(Watch&& other) noexcept
    : metrics_(other.metrics_), gauge_(other.gauge_) {
    other.metrics_ = nullptr;
}

// The first name takes index 0, which is kNoEndpoint, so requests without a route have a row of
// their own from the start.
ServiceMetrics::ServiceMetrics() : endpoints_{std::string(kNoEndpointName)} {}

ServiceMetrics& ServiceMetrics::Instance() {
    static ServiceMetrics metrics;
    return metrics;
}

void ServiceMetrics::ResetForTests() {
    Instance().Reset();
}

// Endpoint names and gauges are kept, so indices and watches already handed out stay valid.
// Threads that count meanwhile aren't stopped, and their additions may survive the reset.
void ServiceMetrics::Reset() {
    const std::lock_guard lock(mutex_);
    // Threads keep their shards, so a shard is zeroed rather than dropped.
    for (const auto& shard : shards_) {
        for (auto& counts : shard->requests) {
            Zero(counts);
        }
        for (auto& counts : shard->latency) {
            Zero(counts);
        }
        Zero(shard->latency_micros);
    }
    connections_.store(0, kRelaxed);
    refused_connections_.store(0, kRelaxed);
    Zero(batches_.buckets);
    batches_.sum.store(0, kRelaxed);
    Zero(commit_micros_.buckets);
    commit_micros_.sum.store(0, kRelaxed);
    storage_errors_.store(0, kRelaxed);
    Zero(stored_);
}

// Names are only ever appended, so an index stays valid for the life of the process. Each call
// takes the lock and searches the list from its start.
std::size_t ServiceMetrics::Endpoint(std::string_view name) {
    const std::lock_guard lock(mutex_);
    const auto found = std::find(endpoints_.begin(), endpoints_.end(), name);
    if (found != endpoints_.end()) {
        return static_cast<std::size_t>(found - endpoints_.begin());
    }
    // The limit matches the rows of a shard, so an index from here always fits them. "none" takes
    // one of the 64, which leaves 63 for routes.
    if (endpoints_.size() == kMostEndpoints) {
        return kNoEndpoint;
    }
    endpoints_.emplace_back(name);
    return endpoints_.size() - 1;
}

// Only a thread's first call takes the lock; later ones use the cached pointer. Shards are owned
// by shards_ and never removed, so the counts of a finished thread stay in the totals. The pointer
// is per thread and not per object, which works because Instance() holds the only ServiceMetrics.
ServiceMetrics::Shard& ServiceMetrics::MyShard() {
    thread_local Shard* mine = nullptr;
    if (mine == nullptr) {
        const std::lock_guard lock(mutex_);
        shards_.push_back(std::make_unique<Shard>());
        mine = shards_.back().get();
    }
    return *mine;
}

void ServiceMetrics::CountRequest(std::size_t endpoint, int status,
                                  std::chrono::microseconds duration) {
    Shard& shard = MyShard();
    endpoint = endpoint < kMostEndpoints ? endpoint : kNoEndpoint;
    // A status that isn't listed makes find return the end, index 17, which is the slot for
    // "other": 200 gives 0, 404 gives 7 and 418 gives 17.
    const auto slot = std::find(kStatuses.begin(), kStatuses.end(), status) - kStatuses.begin();
    shard.requests[endpoint][static_cast<std::size_t>(slot)].fetch_add(1, kRelaxed);
    const double seconds = static_cast<double>(duration.count()) / 1e6;
    // The same bucket rule as Histogram::Add: 3000 microseconds are 0.003 s, which falls at index
    // 5, le 0.005.
    const auto bucket = std::lower_bound(kLatencyBounds.begin(), kLatencyBounds.end(), seconds) -
                        kLatencyBounds.begin();
    shard.latency[endpoint][static_cast<std::size_t>(bucket)].fetch_add(1, kRelaxed);
    // The sum is kept in whole microseconds and divided by 1e6 only when rendered. The duration
    // must not be negative, as it would wrap in the unsigned sum.
    shard.latency_micros[endpoint].fetch_add(static_cast<std::uint64_t>(duration.count()),
                                             kRelaxed);
}

void ServiceMetrics::CountConnection(bool refused) {
    (refused ? refused_connections_ : connections_).fetch_add(1, kRelaxed);
}

// One batch feeds both histograms: 100 reports committed in 3000 microseconds add 100 to the first
// sum in bucket le 128, and 3000 to the second in bucket le 0.005.
void ServiceMetrics::CountBatch(std::size_t reports, std::chrono::microseconds commit_time) {
    batches_.Add(static_cast<double>(reports), reports, kBatchBounds);
    commit_micros_.Add(static_cast<double>(commit_time.count()) / 1e6,
                       static_cast<std::uint64_t>(commit_time.count()), kCommitBounds);
}

void ServiceMetrics::CountStorageError() {
    storage_errors_.fetch_add(1, kRelaxed);
}

// The kind is used as an index, so its values must lie in 0 to 2. A further kind needs a larger
// stored_ and an entry in the list in Text().
void ServiceMetrics::CountStored(ReportKind kind) {
    stored_[static_cast<std::size_t>(kind)].fetch_add(1, kRelaxed);
}

ServiceMetrics::Watch ServiceMetrics::WatchGauge(std::string family, std::string help,
                                                 std::string labels, std::function<double()> read) {
    const std::lock_guard lock(mutex_);
    if (std::none_of(gauge_help_.begin(), gauge_help_.end(),
                     [&](const auto& known) { return known.first == family; })) {
        // `family` is copied here because the gauge below still needs it. The help text outlives
        // the watches, so a family watched again later keeps its first description.
        gauge_help_.emplace_back(family, std::move(help));
    }
    gauges_.push_back({std::move(family), std::move(labels), std::move(read)});
    return {this, std::prev(gauges_.end())};
}

// The caller holds mutex_, so neither endpoints_ nor shards_ can grow between sizing these totals
// and filling them.
void ServiceMetrics::RequestsText(std::string& out) {
    std::vector<std::array<std::uint64_t, kSlots>> requests(endpoints_.size());
    std::vector<std::array<std::uint64_t, kLatencyBounds.size() + 1>> latency(endpoints_.size());
    std::vector<std::uint64_t> micros(endpoints_.size());
    for (const auto& shard : shards_) {
        for (std::size_t e = 0; e < endpoints_.size(); ++e) {
            const auto counts = Load(shard->requests[e]);
            const auto buckets = Load(shard->latency[e]);
            for (std::size_t i = 0; i < kSlots; ++i) {
                requests[e][i] += counts[i];
            }
            for (std::size_t i = 0; i < buckets.size(); ++i) {
                latency[e][i] += buckets[i];
            }
            micros[e] += shard->latency_micros[e].load(kRelaxed);
        }
    }
    Family(out, "kvo_http_requests_total", "counter",
           "Requests answered, by the route that answered them and the status.");
    for (std::size_t e = 0; e < endpoints_.size(); ++e) {
        for (std::size_t i = 0; i < kSlots; ++i) {
            // A status shows up for an endpoint only once it has been counted, which spares the
            // scrape up to 18 lines for each endpoint.
            if (requests[e][i] == 0) {
                continue;
            }
            const std::string status =
                i < kStatuses.size() ? std::to_string(kStatuses[i]) : "other";
            Sample(out, "kvo_http_requests_total",
                   "endpoint=\"" + LabelValue(endpoints_[e]) + "\",status=\"" + status + "\"",
                   std::to_string(requests[e][i]));
        }
    }
    Family(out, "kvo_http_request_duration_seconds", "histogram",
           "From a request's first byte to its answer written, by route.");
    for (std::size_t e = 0; e < endpoints_.size(); ++e) {
        if (std::all_of(latency[e].begin(), latency[e].end(), [](auto n) { return n == 0; })) {
            continue;
        }
        HistogramText(out, "kvo_http_request_duration_seconds",
                      "endpoint=\"" + LabelValue(endpoints_[e]) + "\"", kLatencyBounds, latency[e],
                      static_cast<double>(micros[e]) / 1e6);
    }
}

void ServiceMetrics::GaugesText(std::string& out) {
    // Several parts may watch the same series (two servers in one process): their sum is shown.
    for (const auto& [family, help] : gauge_help_) {
        // Samples of one family must stand together, so the gauges are gathered family by family.
        // The map also gives the series a stable order by labels.
        std::map<std::string, double> series;
        for (const Gauge& gauge : gauges_) {
            if (gauge.family == family) {
                series[gauge.labels] += gauge.read();
            }
        }
        // When all watches of a family are gone its header is left out too.
        if (series.empty()) {
            continue;
        }
        Family(out, family, "gauge", help);
        for (const auto& [labels, value] : series) {
            Sample(out, family, labels, Number(value));
        }
    }
}

// Counting goes on during a scrape, except that a thread counting its first request waits for the
// lock in MyShard().
std::string ServiceMetrics::Text() {
    std::string out;
    const std::lock_guard lock(mutex_);
    RequestsText(out);
    Family(out, "kvo_http_connections_total", "counter", "Connections accepted and served.");
    Sample(out, "kvo_http_connections_total", "", std::to_string(connections_.load(kRelaxed)));
    Family(out, "kvo_http_refused_connections_total", "counter",
           "Connections answered 503 at once for a full house.");
    Sample(out, "kvo_http_refused_connections_total", "",
           std::to_string(refused_connections_.load(kRelaxed)));
    Family(out, "kvo_group_commit_batch_reports", "histogram",
           "Reports stored together in one transaction.");
    // This sum is a number of reports and is written unscaled, unlike the commit time below, which
    // is turned from microseconds into seconds.
    HistogramText(out, "kvo_group_commit_batch_reports", "", kBatchBounds, Load(batches_.buckets),
                  static_cast<double>(batches_.sum.load(kRelaxed)));
    Family(out, "kvo_group_commit_seconds", "histogram", "Time to write and commit one batch.");
    HistogramText(out, "kvo_group_commit_seconds", "", kCommitBounds, Load(commit_micros_.buckets),
                  static_cast<double>(commit_micros_.sum.load(kRelaxed)) / 1e6);
    Family(out, "kvo_storage_errors_total", "counter",
           "Requests the database failed: a report not stored, a score, catalogue entry or fleet "
           "query not read.");
    Sample(out, "kvo_storage_errors_total", "", std::to_string(storage_errors_.load(kRelaxed)));
    Family(out, "kvo_reports_stored_total", "counter", "Reports stored, by kind.");
    for (const ReportKind kind : {ReportKind::kSession, ReportKind::kSystem, ReportKind::kTest}) {
        Sample(out, "kvo_reports_stored_total",
               "kind=\"" + std::string(ReportKindWord(kind)) + "\"",
               std::to_string(stored_[static_cast<std::size_t>(kind)].load(kRelaxed)));
    }
    GaugesText(out);
    return out;
}

}  // namespace kvo::service
