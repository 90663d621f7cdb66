/*
 * Answers the operators' HTTP interface in JSON, or in CSV where an endpoint offers it. Register
 * binds each path to a member function through Handler, which parses the query and turns
 * exceptions into status codes, so the helpers here refuse a bad parameter by throwing
 * std::invalid_argument. Refusal is the token check of the whole scope. The endpoints read through
 * store_ and storage_; Trends, and Distribution with as_of, first have waiting reports rolled up.
 * Evaluations run on their own queue, and EvaluationSlot limits how many run at once.
 */
#include "fleet_api.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <optional>
#include <regex>
#include <stdexcept>

#include "csv_table.h"
#include "fleet_evaluation.h"
#include "machine_label.h"
#include "metrics/service_metrics.h"
#include "requirements.h"
#include "requirements_document.h"
#include "trend_rollup.h"
#include "utc_time.h"
#include "value_distribution.h"
#include "value_format.h"
#include "webhook_listing.h"

namespace kvo::service {

namespace {

using Json = nlohmann::json;

constexpr std::size_t kMostMachines = 1000;
// The position is the level's index in the arrays of three results and counts below: 0 is min, 1
// is rec, 2 is opt. LevelIndex and the JSON loops depend on it, so reordering these names would
// mislabel results.
constexpr const char* kLevelNames[] = {"min", "rec", "opt"};

// The key values a machine list shows; the storage's search table keeps the same ones.
constexpr std::string_view kKeyValues[] = {"cpu.name", "cpu.count", "ram.size", "os.name",
                                           "video.chipset"};

// Gives the ids in the order of kKeyValues, which the CSV of Machines relies on: its header prints
// the names and its rows follow these ids. Find's result is used unchecked, so a name added to
// kKeyValues has to exist in the vocabulary.
std::vector<std::string> KeyValueIds() {
    std::vector<std::string> ids;
    for (const std::string_view name : kKeyValues) {
        ids.emplace_back(ValueDistribution::Find(name)->id);
    }
    return ids;
}

// Turns a value id into its "group.name" form, such as ram.size, by a linear search of the
// vocabulary. An unknown id gives an empty string, which ValueIdOf uses to tell an id from a name.
std::string FullName(std::string_view id) {
    for (const values::Value& value : values::kAll) {
        if (value.id == id) {
            return std::string(value.group) + "." + std::string(value.name);
        }
    }
    return {};
}

// Common frame of the answers here. no-store keeps fleet data out of caches on the way, and
// nosniff makes a browser keep to the stated type, which matters for text that machines reported.
HttpResponse Answer(int status, std::string type, std::string body, std::string reason = {}) {
    return {.status = status,
            .content_type = std::move(type),
            .headers = {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}},
            .body = std::move(body),
            .reason = std::move(reason)};
}

HttpResponse JsonAnswer(const Json& body) {
    return Answer(200, "application/json", body.dump());
}

// Sends the message both in the JSON body and as the reason. Register also hands this function to
// the route scope as its refuse, so refusals made by the routing look the same; a changed
// signature has to suit both uses.
HttpResponse Error(int status, const std::string& message) {
    return Answer(status, "application/json", Json{{"error", message}}.dump(), message);
}

HttpResponse CsvAnswer(const CsvTable& table, const std::string& name) {
    HttpResponse answer = Answer(200, "text/csv; charset=utf-8", table.Text());
    answer.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + name + ".csv\"");
    return answer;
}

// A missing format means json. Another word throws, which Handler answers with 400, so a mistyped
// format is not quietly answered as JSON.
bool WantsCsv(const QueryParameters& query) {
    const std::string format = query.Get("format", "json");
    if (format != "json" && format != "csv") {
        throw std::invalid_argument("format must be json or csv");
    }
    return format == "csv";
}

// Takes the token out of an Authorization header, or gives an empty view when the scheme is
// another one or nothing follows it. The scheme is matched without regard to case: "BEARER  abc "
// gives "abc". The result points into the header's text and is valid only as long as that is.
std::string_view BearerToken(std::string_view header) {
    constexpr std::string_view kScheme = "bearer ";
    if (header.size() <= kScheme.size()) {
        return {};
    }
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(header[i])) != kScheme[i]) {
            return {};
        }
    }
    header.remove_prefix(kScheme.size());
    while (!header.empty() && header.front() == ' ') {
        header.remove_prefix(1);
    }
    while (!header.empty() && header.back() == ' ') {
        header.remove_suffix(1);
    }
    return header;
}

Json ValuesJson(const std::map<std::string, std::string>& values) {
    Json shown = Json::object();
    for (const auto& [id, value] : values) {
        shown[FullName(id)] = value;
    }
    return shown;
}

Json CountsJson(const ResultCounts& counts) {
    return {{"pass", counts.pass}, {"fail", counts.fail}, {"unknown", counts.unknown}};
}

// A test may have no machines, e.g. one that is in the catalogue but in no report. Its share is
// then 0 instead of the NaN of 0.0 / 0.0, which JSON cannot hold.
double Share(std::int64_t part, std::int64_t whole) {
    return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

std::size_t LevelIndex(const std::string& level) {
    for (std::size_t i = 0; i < 3; ++i) {
        if (level == kLevelNames[i]) {
            return i;
        }
    }
    throw std::invalid_argument("level must be min, rec or opt");
}

constexpr std::string_view kChangesSuffix = "/changes";
constexpr std::string_view kLabelSuffix = "/label";
constexpr std::string_view kFlags[] = {"shared-id"};

Json NameJson(const std::string& name) {
    return name.empty() ? Json() : Json(name);
}

Json LabelJson(const FleetLabel& label) {
    return {{"name", label.name},
            {"notes", label.notes},
            {"tags", label.tags},
            {"updated", label.updated.empty() ? Json() : Json(label.updated)}};
}

std::string Joined(const std::vector<std::string>& words) {
    std::string joined;
    for (const std::string& word : words) {
        joined += (joined.empty() ? "" : " ") + word;
    }
    return joined;
}

// A time of a query, "2027-01-04" or "2027-01-04T18:00:00Z" (seconds and milliseconds
// optional), in the reports' text form.
std::string QueryTime(const std::string& name, const std::string& text) {
    // Built once, on the first call, as compiling a regular expression costs far more than
    // matching these short texts. The groups are the day, hours and minutes, seconds with their
    // colon and the fraction with its dot.
    static const std::regex kTime(
        R"((\d{4}-\d{2}-\d{2})(?:T(\d{2}:\d{2})(:\d{2})?(\.\d{1,3})?Z)?)");
    std::smatch parts;
    if (!std::regex_match(text, parts, kTime)) {
        throw std::invalid_argument(name + " must be a UTC time, e.g. 2027-01-04T18:00:00Z");
    }
    // The fraction is padded on the right: ".5" loses its dot and becomes "500", and a missing one
    // becomes "000". So "18:00:00.5Z" ends as "18:00:00.500Z", and a bare day gets
    // "T00:00:00.000Z".
    std::string millis = parts[4].matched ? parts[4].str().substr(1) : "";
    millis.resize(3, '0');
    return parts[1].str() + "T" + (parts[2].matched ? parts[2].str() : "00:00") +
           (parts[3].matched ? parts[3].str() : ":00") + "." + millis + "Z";
}

constexpr int kMostTrendDays = 3660;
// Longest a trends answer rolls up reports waiting for it; the rest follow in the background
// and the answer says it is not complete.
constexpr std::chrono::milliseconds kRollUpBudget{5000};

// A day of a query, YYYY-MM-DD (UTC); `fallback` when absent.
std::chrono::sys_days QueryDay(const QueryParameters& query, const std::string& name,
                               std::chrono::sys_days fallback) {
    if (!query.Has(name)) {
        return fallback;
    }
    const std::string text = query.Get(name);
    static const std::regex kDay(R"((\d{4})-(\d{2})-(\d{2}))");
    std::smatch parts;
    // The pattern is matched first because the number conversions below would throw on other text.
    // day.ok() then catches what has the shape but is no day, such as the 30th of February.
    const bool shaped = std::regex_match(text, parts, kDay);
    const std::chrono::year_month_day day =
        shaped ? std::chrono::year_month_day(std::chrono::year(std::stoi(parts[1])),
                                             std::chrono::month(std::stoul(parts[2])),
                                             std::chrono::day(std::stoul(parts[3])))
               : std::chrono::year_month_day();
    if (!shaped || !day.ok()) {
        throw std::invalid_argument(name + " must be a day, YYYY-MM-DD, not " + text);
    }
    return std::chrono::sys_days(day);
}

// system_clock counts in UTC, so the day changes at midnight UTC whatever the machine's time zone,
// in step with the UTC days that queries name.
std::chrono::sys_days Today() {
    return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
}

// A value id, or the id of a full name ("ram.size").
std::string ValueIdOf(const std::string& text) {
    // Empty text passes through, so a change query without a value keeps an empty value_id. A text
    // that FullName knows is an id already; the rest is looked up as a full name.
    if (text.empty() || !FullName(text).empty()) {
        return text;
    }
    if (const auto value = ValueDistribution::Find(text)) {
        return std::string(value->id);
    }
    throw std::invalid_argument("no value " + text + " in the vocabulary");
}

std::int64_t EventId(const QueryParameters& query) {
    const std::string after = query.Get("after");
    if (after.empty()) {
        return 0;
    }
    // With digits only, no sign or space reaches stoll. At most 18 of them stay below the 19-digit
    // limit of a signed 64-bit number, so the conversion cannot overflow.
    if (after.find_first_not_of("0123456789") != std::string::npos || after.size() > 18) {
        throw std::invalid_argument("after must be the id of a change, as next gives it");
    }
    return std::stoll(after);
}

// Holds one of the evaluations that may run at once, while there is one to take.
class EvaluationSlot {
  public:
    // fetch_add gives the count before adding, in one atomic step, so two requests cannot both
    // take the last place. With most = 2 and two running, the third sees 2, and 2 < 2 is false: it
    // holds no slot, yet the count stands at 3 until its destructor runs.
    EvaluationSlot(std::atomic<std::size_t>& running, std::size_t most)
        : running_(running), taken_(running.fetch_add(1) < most) {}
    // Runs for a refused slot too, since the constructor counted that one as well; skipping it
    // there would leave the count too high for good.
    ~EvaluationSlot() { running_.fetch_sub(1); }
    EvaluationSlot(const EvaluationSlot&) = delete;
    EvaluationSlot& operator=(const EvaluationSlot&) = delete;

    bool taken() const { return taken_; }

  private:
    std::atomic<std::size_t>& running_;
    bool taken_;
};

}  // namespace

// Keeps references to the store and the storage, so both have to outlive this object. With an
// empty trusted_proxy, X-Forwarded-For is not looked at.
FleetApi::FleetApi(FleetStore& store, Storage& storage, const std::filesystem::path& tokens_file,
                   std::size_t max_evaluations, std::string trusted_proxy)
    : store_(store),
      storage_(storage),
      tokens_(tokens_file),
      max_evaluations_(max_evaluations),
      trusted_proxy_(std::move(trusted_proxy)),
      queries_("fleet", kQueryThreads, kQueriesWaiting),
      // One thread more than may evaluate at once, so the one past them is told 429 at once.
      evaluations_work_("evaluation", max_evaluations + 1, max_evaluations) {}

// Gives the address under which wrong tokens are counted. X-Forwarded-For is read only when the
// connection itself comes from trusted_proxy_; from another peer it is text the client chose, and
// counting by it would let one client pass as many.
std::string FleetApi::ClientAddress(const HttpRequest& request) const {
    if (trusted_proxy_.empty() || request.remote_address != trusted_proxy_) {
        return request.remote_address;
    }
    // The proxy appends the address it took the request from: the last entry is the one it
    // vouches for, whatever the client wrote before it.
    std::string_view forwarded = request.Header("X-Forwarded-For");
    // Keeps what follows the last comma: "a, b" leaves " b", trimmed below to "b". Without a
    // comma, rfind gives npos, and npos + 1 wraps to 0, so nothing is cut.
    forwarded.remove_prefix(std::min(forwarded.size(), forwarded.rfind(',') + 1));
    const auto first = forwarded.find_first_not_of(' ');
    const auto last = forwarded.find_last_not_of(' ');
    // An empty or blank last entry falls back to the address of the connection.
    return first == std::string_view::npos ? request.remote_address
                                           : std::string(forwarded.substr(first, last - first + 1));
}

// Returns nothing when the request may go on, and otherwise the answer to send in its place.
// Failures are kept per ClientAddress, so clients behind one address share a count, and a right
// token from one of them clears it for the others.
std::optional<HttpResponse> FleetApi::Refusal(const HttpRequest& request) {
    const std::string address = ClientAddress(request);
    const std::string_view token = BearerToken(request.Header("Authorization"));
    if (!token.empty() && tokens_.Accepts(token)) {
        throttle_.Succeeded(address);
        return std::nullopt;
    }
    const auto now = FailureThrottle::Clock::now();
    if (const auto wait = throttle_.Wait(address, now); wait.count() > 0) {
        HttpResponse refused = Error(429, "too many wrong tokens from this address; try again in " +
                                              std::to_string(wait.count()) + " s");
        refused.headers.emplace_back("Retry-After", std::to_string(wait.count()));
        return refused;
    }
    throttle_.Failed(address, now);
    HttpResponse refused =
        Error(401, token.empty() ? "an operator token is needed (Authorization: Bearer)"
                                 : "the operator token is wrong or revoked");
    // HTTP requires a 401 to name the wanted scheme in this header.
    refused.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"kvo-service\"");
    return refused;
}

// The routes keep this object's address and pointers to its queues, so it has to stay in place and
// outlive their use.
void FleetApi::Register(RouteTable& routes) {
    routes.AddScope(
        {.prefix = std::string(kPrefix),
         .refuse = Error,
         .not_found = "no such endpoint; see /api/v1/summary, machines, changes, tests, "
                      "distribution, trends, evaluate, webhooks",
         .not_allowed = "method not allowed",
         .operator_check = [this](const HttpRequest& request) { return Refusal(request); }});
    // needs_operator is set here once, so an endpoint added through this helper asks for a token
    // without further thought. accepts judges what follows a prefix; the default wants at least
    // one character.
    const auto add = [&](
                         std::string_view path, bool prefix,
                         std::span<const std::string_view> methods, Endpoint endpoint,
                         WorkQueue& queue,
                         std::function<bool(std::string_view)> accepts = [](std::string_view rest) {
                             return !rest.empty();
                         }) {
        routes.Add({.path = std::string(path),
                    .prefix = prefix,
                    .accepts = std::move(accepts),
                    .methods = methods,
                    .needs_operator = true,
                    .handler = Handler(endpoint),
                    .queue = &queue,
                    .refuse = {}});
    };
    const std::string prefix(kPrefix);
    add(prefix + "summary", false, RouteTable::kRead, &FleetApi::Summary, queries_);
    add(prefix + "machines", false, RouteTable::kRead, &FleetApi::Machines, queries_);
    add(kMachinePrefix, true, RouteTable::kRead, &FleetApi::Machine, queries_);
    // The prefix serves reading and writing, told apart by method. Writing takes only paths that
    // end in /label with something before it: "pc1/label" has 9 characters against the suffix's 6
    // and passes, "/label" alone does not. PutLabel relies on this when it cuts the suffix off
    // unchecked.
    add(kMachinePrefix, true, RouteTable::kPut, &FleetApi::PutLabel, queries_,
        [](std::string_view rest) {
            return rest.size() > kLabelSuffix.size() && rest.ends_with(kLabelSuffix);
        });
    add(prefix + "changes", false, RouteTable::kRead, &FleetApi::Changes, queries_);
    add(prefix + "tests", false, RouteTable::kRead, &FleetApi::Tests, queries_);
    add(prefix + "distribution", false, RouteTable::kRead, &FleetApi::Distribution, queries_);
    add(prefix + "trends", false, RouteTable::kRead, &FleetApi::Trends, queries_);
    // Evaluations have a queue of their own so that long ones do not occupy the threads that
    // answer the other endpoints.
    add(prefix + "evaluate", false, RouteTable::kPost, &FleetApi::Evaluate, evaluations_work_);
    add(prefix + "webhooks", false, RouteTable::kRead, &FleetApi::Webhooks, queries_);
}

RouteTable::Handler FleetApi::Handler(Endpoint endpoint) {
    return RouteTable::Answering([this, endpoint](const HttpRequest& request) {
        // The first clause that fits wins, so std::exception has to stay last; above
        // std::invalid_argument it would turn a client's 400 into a 500. The query is parsed
        // inside the try as well, so a parse that throws is answered here too. The clauses for a
        // missed deadline, the database and the unexpected also count a storage error; those for a
        // bad request do not.
        try {
            return (this->*endpoint)(request, QueryParameters(request.query));
        } catch (const EvaluationTooLarge& e) {
            return Error(413, e.what());
        } catch (const analysis::RequirementsError& e) {
            return Error(400, std::string("the requirements document is malformed: ") + e.what());
        } catch (const std::invalid_argument& e) {
            return Error(400, e.what());
        } catch (const FleetDeadlineExceeded& e) {
            ServiceMetrics::Instance().CountStorageError();
            HttpResponse refused = Error(503, e.what());
            refused.headers.emplace_back("Retry-After", "1");
            return refused;
        } catch (const StorageUnavailable& e) {
            ServiceMetrics::Instance().CountStorageError();
            return Error(503, std::string("the database is not answering: ") + e.what());
        } catch (const std::exception& e) {
            ServiceMetrics::Instance().CountStorageError();
            return Error(500, std::string("the fleet could not be read: ") + e.what());
        }
    });
}

HttpResponse FleetApi::Summary(const HttpRequest&, const QueryParameters&) {
    const auto day_ago = std::chrono::system_clock::now() - std::chrono::hours(24);
    const FleetSummary summary = store_.Summary(UtcTimeText(day_ago));
    Json reports = Json::object();
    // Walks a fixed list of kinds rather than the map, so a kind without reports is shown as 0
    // instead of missing.
    for (const ReportKind kind : {ReportKind::kSession, ReportKind::kSystem, ReportKind::kTest}) {
        const auto found = summary.reports.find(kind);
        reports[ReportKindWord(kind)] = found == summary.reports.end() ? 0 : found->second;
    }
    const auto time = [](const std::string& text) { return text.empty() ? Json() : Json(text); };
    return JsonAnswer({{"machines", summary.machines},
                       {"reports", reports},
                       {"first_report", time(summary.first_report)},
                       {"last_report", time(summary.last_report)},
                       {"reports_last_day", summary.reports_last_day}});
}

// "FROM-TO" of a whole-number value (MB for ram.size), either end open ("8192-", "-4096");
// throws std::invalid_argument naming the parameter.
FleetValueCondition NumberRange(const std::string& parameter, std::string_view value,
                                const std::string& text) {
    const auto refuse = [&] {
        return std::invalid_argument(parameter + " wants FROM-TO, not " + text);
    };
    // An empty part means an open end. At most twelve digits keep the number far below the 64-bit
    // limit, so stoll cannot overflow; a sign or a space is refused.
    const auto number = [&](const std::string& part) -> std::optional<std::int64_t> {
        if (part.empty()) {
            return std::nullopt;
        }
        if (part.find_first_not_of("0123456789") != std::string::npos || part.size() > 12) {
            throw refuse();
        }
        return std::stoll(part);
    };
    // Splits at the first dash: "8192-16384" gives both ends, and "-4096" an empty FROM, which
    // reads as up to 4096 and not as a negative number. In "1-2-3" the second part is "2-3", which
    // fails the digit check.
    const auto dash = text.find('-');
    if (dash == std::string::npos) {
        throw refuse();
    }
    FleetValueCondition range;
    range.value_id = ValueDistribution::Find(value)->id;
    range.from = number(text.substr(0, dash));
    range.to = number(text.substr(dash + 1));
    return range;
}

// A text the value contains, or in double quotes the whole text (both without regard to case).
FleetValueCondition TextCondition(std::string_view value, const std::string& text) {
    FleetValueCondition condition;
    condition.value_id = ValueDistribution::Find(value)->id;
    // The length check keeps a lone quote mark from counting as both the opening and the closing
    // one; size() - 2 would wrap around for it.
    condition.whole = text.size() >= 2 && text.front() == '"' && text.back() == '"';
    condition.contains = condition.whole ? text.substr(1, text.size() - 2) : text;
    return condition;
}

// The list's filters and order from the address; throws std::invalid_argument naming a bad one.
FleetMachineFilter MachineFilter(const QueryParameters& query) {
    FleetMachineFilter filter;
    // A machine has one display adapter or several; any of them may match.
    const struct {
        const char* parameter;
        std::string_view value;
        bool any_instance;
    } texts[] = {{"os", "os.name", false},
                 {"cpu_maker", "cpu.manufacturer", false},
                 {"gpu_vendor", "video.pnpvendorid", true}};
    for (const auto& text : texts) {
        if (!query.Get(text.parameter).empty()) {
            filter.values.push_back(TextCondition(text.value, query.Get(text.parameter)));
            filter.values.back().any_instance = text.any_instance;
        }
    }
    for (const auto& [parameter, value] : {std::pair{"ram", "ram.size"}, {"cores", "cpu.count"}}) {
        if (!query.Get(parameter).empty()) {
            filter.values.push_back(NumberRange(parameter, value, query.Get(parameter)));
        }
    }
    filter.seen_after = query.Get("seen_after");
    filter.seen_before = query.Get("seen_before");
    for (const std::string& time : {filter.seen_after, filter.seen_before}) {
        static const std::regex kUtc(R"(\d{4}-\d{2}-\d{2}(T\d{2}:\d{2}(:\d{2}(\.\d{1,3})?)?Z?)?)");
        if (!time.empty() && !std::regex_match(time, kUtc)) {
            throw std::invalid_argument("seen_after and seen_before want a UTC time, not " + time);
        }
    }
    filter.test = query.Get("test");
    // level and result mean something only together with test, so without it they are neither read
    // nor checked. With test alone, the filter asks for a Pass at min.
    if (!filter.test.empty()) {
        filter.level = static_cast<int>(LevelIndex(query.Get("level", "min")));
        filter.result = query.Get("result", "Pass");
        if (filter.result != "Pass" && filter.result != "Fail" && filter.result != "Unknown") {
            throw std::invalid_argument("result is Pass, Fail or Unknown, not " + filter.result);
        }
    }
    filter.flag = query.Get("flag");
    if (!filter.flag.empty() &&
        std::find(std::begin(kFlags), std::end(kFlags), filter.flag) == std::end(kFlags)) {
        throw std::invalid_argument("flag is shared-id, not " + filter.flag);
    }
    filter.tag = query.Get("label");
    // Has is used where the filters above look for a non-empty text, so an empty label= is put to
    // IsTag as well instead of being ignored.
    if (query.Has("label") && !MachineLabel::IsTag(filter.tag)) {
        throw std::invalid_argument("label names a tag: 1 to " +
                                    std::to_string(MachineLabel::kMostTagCharacters) +
                                    " of A-Z a-z 0-9 - _ . : /");
    }
    const std::string sort = query.Get("sort", "computer_id");
    // last_seen is not one of the key values and is passed by its own name, while computer_id
    // leaves sort_value_id as it was. The check against kKeyValues has to come before Find, whose
    // result is used unchecked.
    if (sort == "last_seen") {
        filter.sort_value_id = sort;
    } else if (sort != "computer_id") {
        if (std::find(std::begin(kKeyValues), std::end(kKeyValues), sort) == std::end(kKeyValues)) {
            throw std::invalid_argument("sort is computer_id, last_seen or a listed value, not " +
                                        sort);
        }
        filter.sort_value_id = std::string(ValueDistribution::Find(sort)->id);
        // Counts and sizes have to be compared as numbers: as text, "16384" would come before
        // "8192".
        filter.numeric_sort = sort == "cpu.count" || sort == "ram.size";
    }
    const std::string order = query.Get("order", "asc");
    if (order != "asc" && order != "desc") {
        throw std::invalid_argument("order is asc or desc, not " + order);
    }
    filter.descending = order == "desc";
    filter.offset = query.Count("offset", 0, 1000000);
    return filter;
}

HttpResponse FleetApi::Machines(const HttpRequest&, const QueryParameters& query) {
    FleetMachineQuery request{query.Get("q"),
                              query.Get("after"),
                              query.Count("limit", 50, kMostMachines),
                              KeyValueIds(),
                              {}};
    try {
        request.filter = MachineFilter(query);
    } catch (const std::invalid_argument& bad) {
        return Error(400, bad.what());
    }
    const std::vector<FleetMachine> machines = store_.Machines(request);
    if (WantsCsv(query)) {
        std::vector<std::string> header = {"computer_id", "name", "last_seen"};
        header.insert(header.end(), std::begin(kKeyValues), std::end(kKeyValues));
        header.emplace_back("flags");
        CsvTable table(header);
        for (const FleetMachine& machine : machines) {
            std::vector<std::string> row = {machine.computer_id, machine.name, machine.last_seen};
            for (const std::string& id : request.shown) {
                const auto found = machine.values.find(id);
                // A value the machine lacks becomes an empty cell, since leaving it out would
                // shift the later columns.
                row.push_back(found == machine.values.end() ? std::string() : found->second);
            }
            row.push_back(Joined(machine.flags));
            table.Row(row);
        }
        return CsvAnswer(table, "machines");
    }
    Json list = Json::array();
    for (const FleetMachine& machine : machines) {
        list.push_back({{"computer_id", machine.computer_id},
                        {"name", NameJson(machine.name)},
                        {"last_seen", machine.last_seen},
                        {"values", ValuesJson(machine.values)},
                        {"flags", machine.flags}});
    }
    // A full page may have more after it; the next page starts after its last machine.
    const bool full = machines.size() == request.limit;
    return JsonAnswer(
        {{"machines", list}, {"next", full ? Json(machines.back().computer_id) : Json()}});
}

// Serves a bare machine id, an id with /changes and an id with /label. The suffix is cut off
// before the lookup, so an id must not itself end in one of them. With ?report, the id still has
// to name a known machine before the report is looked for.
HttpResponse FleetApi::Machine(const HttpRequest& request, const QueryParameters& query) {
    std::string computer_id = request.path.substr(kMachinePrefix.size());
    // Answered without looking the machine up, so an unknown id gets the list of changes found for
    // it and not the 404 below.
    if (computer_id.ends_with(kChangesSuffix)) {
        FleetChangeQuery changes;
        changes.computer_id = computer_id.substr(0, computer_id.size() - kChangesSuffix.size());
        return ChangesAnswer(changes, query);
    }
    const bool label_only = computer_id.ends_with(kLabelSuffix);
    if (label_only) {
        computer_id.resize(computer_id.size() - kLabelSuffix.size());
    }
    const auto detail = store_.Machine(computer_id, KeyValueIds());
    if (!detail) {
        return Error(404, "no machine " + computer_id);
    }
    if (label_only) {
        // A machine without a label gets an empty one here, not a 404, so a client can tell it
        // from an unknown machine; the full answer below shows null instead.
        Json answer = LabelJson(detail->label.value_or(FleetLabel{}));
        answer["computer_id"] = computer_id;
        return JsonAnswer(answer);
    }
    if (query.Has("report")) {
        return MachineReport(computer_id, query.Get("report"));
    }
    if (WantsCsv(query)) {
        CsvTable table({"id", "name", "index", "score", "value"});
        for (const FleetRecord& r : detail->records) {
            table.Row({r.value_id, FullName(r.value_id), r.index, r.score, r.value});
        }
        return CsvAnswer(table, "machine");
    }
    Json records = Json::array();
    for (const FleetRecord& r : detail->records) {
        records.push_back({{"id", r.value_id},
                           {"name", FullName(r.value_id)},
                           {"index", r.index},
                           {"score", r.score},
                           {"value", r.value},
                           {"shown", display::ValueText(FullName(r.value_id), r.value)}});
    }
    Json history = Json::array();
    for (const FleetReportEntry& entry : detail->history) {
        history.push_back(
            {{"id", entry.id}, {"received", entry.received}, {"type", ReportKindWord(entry.type)}});
    }
    Json tests = Json::object();
    for (const FleetTestOutcome& outcome : detail->latest_tests) {
        Json levels = Json::object();
        for (std::size_t i = 0; i < 3; ++i) {
            if (!outcome.results[i].empty()) {
                levels[kLevelNames[i]] = outcome.results[i];
            }
        }
        tests[outcome.test_id] = levels;
    }
    Json flags = Json::array();
    for (const FleetFlag& flag : detail->flags) {
        flags.push_back({{"flag", flag.flag},
                         {"raised", flag.raised},
                         {"report_id", flag.report_id},
                         {"previous_report_id", flag.previous_report_id}});
    }
    return JsonAnswer({{"computer_id", computer_id},
                       {"name", NameJson(detail->machine.name)},
                       {"label", detail->label ? LabelJson(*detail->label) : Json()},
                       {"flags", flags},
                       {"last_seen", detail->machine.last_seen},
                       {"values", ValuesJson(detail->machine.values)},
                       {"records", records},
                       {"history", history},
                       {"tests", tests}});
}

HttpResponse FleetApi::PutLabel(const HttpRequest& request, const QueryParameters&) {
    const std::string rest = request.path.substr(kMachinePrefix.size());
    const std::string computer_id = rest.substr(0, rest.size() - kLabelSuffix.size());
    if (request.body.size() > MachineLabel::kMostBodyBytes) {
        return Error(413, "the label is larger than " +
                              std::to_string(MachineLabel::kMostBodyBytes) + " bytes");
    }
    const FleetLabel label = MachineLabel::Parse(request.body);
    // Nothing comes back for an unknown machine. The answer is built from what the store returned,
    // not from the label sent, so it shows the stored state, its updated time included.
    const auto stored = store_.PutLabel(computer_id, label);
    if (!stored) {
        return Error(404, "no machine " + computer_id);
    }
    Json answer = LabelJson(*stored);
    answer["computer_id"] = computer_id;
    return JsonAnswer(answer);
}

// One of the machine's reports as it came, with the test and outcome a test report carries.
// A machine keeps few reports, so its own are read through to the one asked for.
HttpResponse FleetApi::MachineReport(const std::string& computer_id, const std::string& report_id) {
    std::optional<StoredReport> found;
    storage_.ForEachReport({.since = {}, .computer_id = computer_id, .type = {}, .limit = 0},
                           [&](const StoredReport& stored) {
                               // Ids are compared as text, so a report parameter that is no
                               // number, or has leading zeros, matches nothing and ends as a 404
                               // rather than a conversion error. As the walk asks for one
                               // machine's reports, the id of another machine's report is not
                               // found either.
                               if (std::to_string(stored.id) == report_id) {
                                   found = stored;
                               }
                           });
    if (!found) {
        return Error(404, "no report " + report_id + " of machine " + computer_id);
    }
    Json summary = Json::array();
    for (const ReportedSummary& level : found->report.summary) {
        summary.push_back(
            {{"level", level.level}, {"score", level.score}, {"result", level.result}});
    }
    return JsonAnswer({{"id", found->id},
                       {"received", found->received},
                       {"type", ReportKindWord(found->report.type)},
                       {"test_id", found->report.test_id},
                       {"summary", summary},
                       {"document", found->report.document}});
}

HttpResponse FleetApi::Changes(const HttpRequest&, const QueryParameters& query) {
    FleetChangeQuery changes;
    if (query.Has("since")) {
        changes.since = QueryTime("since", query.Get("since"));
    }
    if (query.Has("until")) {
        changes.until = QueryTime("until", query.Get("until"));
    }
    changes.value_id = ValueIdOf(query.Get("value"));
    return ChangesAnswer(changes, query);
}

// Finishes a query that Changes or Machine has begun: the caller sets the machine, or the times
// and the value; after and limit are filled in here and overwrite what was there.
HttpResponse FleetApi::ChangesAnswer(FleetChangeQuery& request, const QueryParameters& query) {
    request.after = EventId(query);
    request.limit = query.Count("limit", 50, kMostMachines);
    const std::vector<FleetChange> changes = store_.Changes(request);
    if (WantsCsv(query)) {
        CsvTable table({"id", "computer_id", "received", "value_id", "name", "index", "change",
                        "old_value", "new_value", "report_id", "previous_report_id"});
        for (const FleetChange& c : changes) {
            table.Row({std::to_string(c.id), c.computer_id, c.received, c.value_id,
                       FullName(c.value_id), c.index, c.change, c.old_value, c.new_value,
                       std::to_string(c.report_id), std::to_string(c.previous_report_id)});
        }
        return CsvAnswer(table, "changes");
    }
    Json list = Json::array();
    for (const FleetChange& c : changes) {
        // old is null for an added value and new for a removed one, which keeps "no value" apart
        // from an empty text. The CSV above has no null and prints the stored texts.
        list.push_back({{"id", c.id},
                        {"computer_id", c.computer_id},
                        {"received", c.received},
                        {"value_id", c.value_id},
                        {"name", FullName(c.value_id)},
                        {"index", c.index},
                        {"change", c.change},
                        {"old", c.change == "added" ? Json() : Json(c.old_value)},
                        {"new", c.change == "removed" ? Json() : Json(c.new_value)},
                        {"report_id", c.report_id},
                        {"previous_report_id", c.previous_report_id}});
    }
    // next is the id to send as after. With limit 50, 50 changes give one and 49 give null; a list
    // that ends exactly on a full page leads to one more page, which is empty.
    const bool full = changes.size() == request.limit;
    return JsonAnswer({{"changes", list}, {"next", full ? Json(changes.back().id) : Json()}});
}

HttpResponse FleetApi::Webhooks(const HttpRequest&, const QueryParameters&) {
    // Empty texts become null, so a webhook without a last error shows no error rather than an
    // empty one.
    const auto text = [](const std::string& value) { return value.empty() ? Json() : Json(value); };
    Json webhooks = Json::array();
    for (const WebhookListing::Entry& w : WebhookListing::Read(storage_.Outbox())) {
        webhooks.push_back({{"id", w.id},
                            {"url", w.url},
                            {"events", w.events},
                            {"test_id", text(w.test_id)},
                            {"pending", w.pending},
                            {"failed", w.failed},
                            {"delivered", w.delivered},
                            {"last_delivery", text(w.last_delivery)},
                            {"last_delivery_status", text(w.last_delivery_status)},
                            {"last_error", text(w.last_error)}});
    }
    return JsonAnswer({{"webhooks", webhooks}});
}

HttpResponse FleetApi::Tests(const HttpRequest&, const QueryParameters& query) {
    struct Row {
        std::string description;
        bool in_catalogue = false;
        std::int64_t machines = 0;
        std::array<ResultCounts, 3> levels;
    };
    // Rows are keyed by test id, so catalogue and reports meet in one row and come out sorted. The
    // catalogue has to be read first: it assigns whole rows, which would wipe counts already
    // added. A test known from reports alone gets its row in the second loop, with in_catalogue
    // false and no description.
    std::map<std::string, Row> rows;
    for (const CatalogueTest& test : storage_.Tests()) {
        rows[test.id] = {test.description, true, 0, {}};
    }
    for (const FleetTestOutcome& outcome : store_.TestOutcomes()) {
        Row& row = rows[outcome.test_id];
        // One outcome stands for a number of machines with the same three results. With Pass,
        // Pass, Fail for 4 machines, the total grows by 4 once, and so do the passes at min and
        // rec and the fails at opt.
        row.machines += outcome.machines;
        for (std::size_t i = 0; i < 3; ++i) {
            if (!outcome.results[i].empty()) {
                row.levels[i].Add(outcome.results[i], outcome.machines);
            }
        }
    }
    if (WantsCsv(query)) {
        CsvTable table({"id", "description", "in_catalogue", "machines", "min_pass", "min_share",
                        "rec_pass", "rec_share", "opt_pass", "opt_share"});
        for (const auto& [id, row] : rows) {
            std::vector<std::string> fields = {id, row.description,
                                               row.in_catalogue ? "true" : "false",
                                               std::to_string(row.machines)};
            for (const ResultCounts& counts : row.levels) {
                fields.push_back(std::to_string(counts.pass));
                fields.push_back(Json(Share(counts.pass, row.machines)).dump());
            }
            table.Row(fields);
        }
        return CsvAnswer(table, "tests");
    }
    Json tests = Json::array();
    for (const auto& [id, row] : rows) {
        Json levels = Json::object();
        for (std::size_t i = 0; i < 3; ++i) {
            levels[kLevelNames[i]] = CountsJson(row.levels[i]);
            // The share is of the machines counted for the test, not of those with a result at
            // this level: 4 passes among 10 machines are 0.4 even if one of the 10 has no result
            // here.
            levels[kLevelNames[i]]["share"] = Share(row.levels[i].pass, row.machines);
        }
        tests.push_back({{"id", id},
                         {"description", row.description},
                         {"in_catalogue", row.in_catalogue},
                         {"machines", row.machines},
                         {"levels", levels}});
    }
    return JsonAnswer({{"tests", tests}});
}

HttpResponse FleetApi::Distribution(const HttpRequest&, const QueryParameters& query) {
    const std::string name = query.Get("value");
    if (name.empty()) {
        throw std::invalid_argument("value names the value, e.g. value=ram.size");
    }
    const auto value = ValueDistribution::Find(name);
    if (!value) {
        throw std::invalid_argument("no value " + name + " in the vocabulary");
    }
    const std::vector<double> bounds = query.Has("buckets")
                                           ? ValueDistribution::ParseBounds(query.Get("buckets"))
                                           : std::vector<double>();
    const std::string value_id(value->id);
    std::string as_of;
    bool complete = true;
    FleetValuesAsOf counts;
    // Without as_of the answer counts the present state and stays marked complete. With it, the
    // counts come from the daily roll-up, which exists only for the values that TrendRollup keeps.
    if (query.Has("as_of")) {
        as_of = UtcDayText(QueryDay(query, "as_of", Today()));
        // Refused before the roll-up, so a value that is not kept by day does not cost that wait
        // first.
        if (!TrendRollup::Kept(value_id)) {
            std::string kept;
            for (const std::string_view id : TrendRollup::kValues) {
                kept += (kept.empty() ? "" : ", ") + FullName(id);
            }
            throw std::invalid_argument("as_of: the distribution is kept by day for " + kept +
                                        ", not " + name);
        }
        // Has to come before the read below, since reports still waiting to be rolled up are not
        // in the daily counts yet.
        complete = storage_.RollUpTrends(kRollUpBudget);
        counts = store_.ValueCountsAsOf(value_id, as_of);
    } else {
        counts = {store_.ValueCounts(value_id), store_.SystemCount()};
    }
    const auto distribution =
        ValueDistribution::Make(*value, counts.counts, counts.systems, bounds);
    if (WantsCsv(query)) {
        CsvTable table({"bucket", "from", "to", "machines"});
        const auto bound = [](const std::optional<double>& b) {
            return b ? Json(*b).dump() : std::string();
        };
        for (const DistributionBucket& bucket : distribution.buckets) {
            table.Row({bucket.label, bound(bucket.from), bound(bucket.to),
                       std::to_string(bucket.machines)});
        }
        // Machines without the value belong to no bucket, so they get a row of their own with both
        // bounds empty.
        table.Row({"not detected", "", "", std::to_string(distribution.not_detected)});
        return CsvAnswer(table, "distribution");
    }
    Json buckets = Json::array();
    for (const DistributionBucket& bucket : distribution.buckets) {
        Json entry = {{"label", bucket.label}, {"machines", bucket.machines}};
        if (bucket.from) {
            entry["from"] = *bucket.from;
        }
        if (bucket.to) {
            entry["to"] = *bucket.to;
        }
        buckets.push_back(entry);
    }
    return JsonAnswer({{"value", distribution.value},
                       {"as_of", as_of.empty() ? Json() : Json(as_of)},
                       {"complete", complete},
                       {"kind", distribution.kind},
                       {"unit", distribution.unit},
                       {"machines", distribution.machines},
                       {"not_detected", distribution.not_detected},
                       {"buckets", buckets}});
}

HttpResponse FleetApi::Trends(const HttpRequest&, const QueryParameters& query) {
    const std::string test = query.Get("test");
    if (test.empty()) {
        throw std::invalid_argument("test names the test, e.g. test=office-suite");
    }
    const std::chrono::sys_days to = QueryDay(query, "to", Today());
    // Both ends count, so going back 29 days gives a trend of 30 days.
    const std::chrono::sys_days from = QueryDay(query, "from", to - std::chrono::days(29));
    if (from > to) {
        throw std::invalid_argument("from must not be after to");
    }
    // The difference is one less than the number of days: 3659 is a trend of 3660 days and passes,
    // while 3660 would be 3661 days and is refused.
    if ((to - from).count() >= kMostTrendDays) {
        throw std::invalid_argument("a trend spans at most " + std::to_string(kMostTrendDays) +
                                    " days");
    }
    const bool complete = storage_.RollUpTrends(kRollUpBudget);
    const std::vector<FleetTrendRow> rows =
        store_.TestTrend(test, UtcDayText(from), UtcDayText(to));
    // No rows may also mean a catalogue test without results so far; that is answered with days of
    // zero machines, and only an id that neither side knows gives 404.
    if (rows.empty() && !storage_.FindTest(test)) {
        return Error(404, "no test " + test + " in the catalogue or the reports");
    }
    // The machines per results as each day ends, walking the days and adding each day's change.
    std::map<std::array<std::string, 3>, std::int64_t> machines;
    auto row = rows.begin();
    // row runs through the rows once and does not go back, so they have to come in day order; days
    // compare rightly as text because YYYY-MM-DD sorts by date. Each row changes a running count:
    // 5 machines at one set of results and a row of -1 leave 4.
    const auto add_until = [&](const std::string& day) {
        for (; row != rows.end() && row->day <= day; ++row) {
            machines[row->results] += row->machines;
        }
    };
    // The empty day sorts before every real one, so this takes in just the rows without a day.
    // They are the starting counts; without them the walk would begin at zero.
    add_until("");
    const bool csv = WantsCsv(query);
    CsvTable table({"day", "machines", "min_pass", "min_fail", "min_unknown", "rec_pass",
                    "rec_fail", "rec_unknown", "opt_pass", "opt_fail", "opt_unknown"});
    Json days = Json::array();
    for (std::chrono::sys_days day = from; day <= to; day += std::chrono::days(1)) {
        const std::string text = UtcDayText(day);
        add_until(text);
        // Summed anew for each day from the running counts, so a day without changes repeats the
        // numbers of the day before.
        std::int64_t total = 0;
        std::array<ResultCounts, 3> levels;
        for (const auto& [results, count] : machines) {
            total += count;
            for (std::size_t i = 0; i < 3; ++i) {
                if (!results[i].empty()) {
                    levels[i].Add(results[i], count);
                }
            }
        }
        if (csv) {
            std::vector<std::string> fields = {text, std::to_string(total)};
            for (const ResultCounts& counts : levels) {
                for (const std::int64_t n : {counts.pass, counts.fail, counts.unknown}) {
                    fields.push_back(std::to_string(n));
                }
            }
            table.Row(fields);
            continue;
        }
        Json per_level = Json::object();
        for (std::size_t i = 0; i < 3; ++i) {
            per_level[kLevelNames[i]] = CountsJson(levels[i]);
            per_level[kLevelNames[i]]["share"] = Share(levels[i].pass, total);
        }
        days.push_back({{"day", text}, {"machines", total}, {"levels", per_level}});
    }
    if (csv) {
        return CsvAnswer(table, "trends");
    }
    return JsonAnswer({{"test", test},
                       {"from", UtcDayText(from)},
                       {"to", UtcDayText(to)},
                       {"complete", complete},
                       {"days", days}});
}

namespace {

Json LevelResults(const std::array<std::string, 3>& results) {
    Json levels = Json::object();
    for (std::size_t i = 0; i < 3; ++i) {
        levels[kLevelNames[i]] = results[i];
    }
    return levels;
}

std::string_view ClassWord(bool upgradeable) {
    return upgradeable ? "upgradeable" : "replace";
}

// The what-if against today's test: the flips and classes per level, and the page of machines
// that flip or fail the level, each failing item with its gap.
Json ComparisonJson(const FleetComparison& comparison, const char* level_name) {
    Json levels = Json::object();
    for (std::size_t i = 0; i < 3; ++i) {
        const LevelShift& shift = comparison.levels[i];
        levels[kLevelNames[i]] = {{"pass_to_fail", shift.pass_to_fail},
                                  {"fail_to_pass", shift.fail_to_pass},
                                  {"upgradeable", shift.upgradeable},
                                  {"replace", shift.replace}};
    }
    Json machines = Json::array();
    for (const ComparedMachine& m : comparison.machines) {
        Json entry = {{"computer_id", m.computer_id},
                      {"before", LevelResults(m.before)},
                      {"after", LevelResults(m.after)}};
        Json items = Json::array();
        for (const ItemGap& item : m.items) {
            items.push_back({{"id", item.id},
                             {"name", FullName(item.id)},
                             {"value", item.value},
                             {"needs", item.needs},
                             {"fix", values::FixWord(item.fix)}});
        }
        // The class sorts machines by what their failing items need, so it is given only where
        // there are some. A machine that merely flips has no class key, but still an empty items
        // list.
        if (!m.items.empty()) {
            entry["class"] = ClassWord(m.upgradeable);
        }
        entry["items"] = items;
        machines.push_back(entry);
    }
    // back() on an empty list is undefined, so an empty page gives null even when more is set.
    const bool more = comparison.more && !comparison.machines.empty();
    return {{"test", {{"id", comparison.test_id}, {"description", comparison.description}}},
            {"levels", levels},
            {"level", level_name},
            {"machines", machines},
            {"next", more ? Json(comparison.machines.back().computer_id) : Json()}};
}

// One row per failing item of each compared machine, one without an item for a machine that
// only flips.
CsvTable ComparisonTable(const FleetComparison& comparison, const char* level_name) {
    CsvTable table({"computer_id", "level", "before", "after", "class", "item", "name", "value",
                    "fix", "needs"});
    for (const ComparedMachine& m : comparison.machines) {
        std::string before;
        std::string after;
        for (std::size_t i = 0; i < 3; ++i) {
            before += (i == 0 ? "" : " ") + m.before[i];
            after += (i == 0 ? "" : " ") + m.after[i];
        }
        const std::string kind = m.items.empty() ? "" : std::string(ClassWord(m.upgradeable));
        if (m.items.empty()) {
            table.Row({m.computer_id, level_name, before, after, kind, "", "", "", "", ""});
        }
        // The machine's cells are repeated on each of its rows, so three failing items give three
        // rows. Counting machines from this table means counting distinct computer ids, not rows.
        for (const ItemGap& item : m.items) {
            table.Row({m.computer_id, level_name, before, after, kind, item.id, FullName(item.id),
                       item.value, std::string(values::FixWord(item.fix)), item.needs});
        }
    }
    return table;
}

}  // namespace

HttpResponse FleetApi::Evaluate(const HttpRequest& request, const QueryParameters& query) {
    // Taken before other work and held to the end of the function; the destructor gives it back on
    // early returns and exceptions too.
    const EvaluationSlot slot(evaluations_, max_evaluations_);
    if (!slot.taken()) {
        HttpResponse refused =
            Error(429, "already " + std::to_string(max_evaluations_) +
                           " evaluations running, the most at once; try again when one is done");
        refused.headers.emplace_back("Retry-After", "1");
        return refused;
    }
    std::string document = request.body;
    // ?test wins over the body, which is then ignored. The catalogue entry is written out as a
    // document and takes the same path as one sent by the client, so both are judged by the same
    // parser.
    if (query.Has("test")) {
        const auto test = storage_.FindTest(query.Get("test"));
        if (!test) {
            return Error(404, "no test " + query.Get("test") + " in the catalogue");
        }
        document = RequirementsDocument::Write(*test);
    } else if (document.find_first_not_of(" \t\r\n") == std::string::npos) {
        throw std::invalid_argument(
            "send a requirements document in the body, or name a catalogue test with ?test=ID");
    }
    // Read gets a C string, which ends at the first NUL, so the rest of the document would be
    // dropped without a word.
    if (document.find('\0') != std::string::npos) {
        throw std::invalid_argument("the requirements document holds a NUL byte");
    }
    // The parameters are read before the fleet is, so a wrong level, limit or format is refused
    // without the cost of an evaluation.
    const FailingPage page = {LevelIndex(query.Get("level", "min")), query.Get("after"),
                              query.Count("limit", 50, kMostMachines)};
    const bool csv = WantsCsv(query);
    const auto requirements = analysis::Requirements::Read(document.c_str());
    std::optional<analysis::Requirements> before;
    // The catalogue test named here is the starting point of the comparison: its results are the
    // before, those of the document the after.
    if (query.Has("compare")) {
        const auto test = storage_.FindTest(query.Get("compare"));
        if (!test) {
            return Error(404,
                         "no test " + query.Get("compare") + " in the catalogue to compare with");
        }
        before = analysis::Requirements::Read(RequirementsDocument::Write(*test).c_str());
    }
    const FleetVerdict verdict =
        FleetEvaluation::Run(requirements, store_, page, before ? &*before : nullptr);
    const char* level_name = kLevelNames[page.level];
    // With a comparison the CSV lists the compared machines in place of the failing ones, as the
    // two have different columns; the JSON answer carries both.
    if (csv && verdict.comparison) {
        return CsvAnswer(ComparisonTable(*verdict.comparison, level_name), "compared");
    }
    if (csv) {
        CsvTable table({"computer_id", "level", "item", "name", "value"});
        for (const FailingMachine& m : verdict.failing) {
            for (const auto& [item, value] : m.items) {
                table.Row({m.computer_id, level_name, item, FullName(item), value});
            }
        }
        return CsvAnswer(table, "failing");
    }
    Json levels = Json::object();
    for (std::size_t i = 0; i < 3; ++i) {
        levels[kLevelNames[i]] = CountsJson(verdict.levels[i]);
    }
    Json items = Json::array();
    for (const ItemVerdict& item : verdict.items) {
        Json item_levels = Json::object();
        for (std::size_t i = 0; i < 3; ++i) {
            // An empty optional means no verdict for the item at this level. The level is then
            // left out rather than shown with zero counts.
            if (!item.levels[i]) {
                continue;
            }
            Json values = Json::array();
            for (const auto& [value, machines] : item.failing_values[i]) {
                values.push_back({{"value", value}, {"machines", machines}});
            }
            item_levels[kLevelNames[i]] = CountsJson(*item.levels[i]);
            item_levels[kLevelNames[i]]["failing_values"] = values;
        }
        items.push_back({{"id", item.id}, {"name", item.name}, {"levels", item_levels}});
    }
    Json machines = Json::array();
    for (const FailingMachine& m : verdict.failing) {
        Json failed = Json::array();
        for (const auto& [item, value] : m.items) {
            failed.push_back({{"id", item}, {"name", FullName(item)}, {"value", value}});
        }
        machines.push_back({{"computer_id", m.computer_id}, {"items", failed}});
    }
    const bool more = verdict.more && !verdict.failing.empty();
    // total counts the failing machines of the whole fleet at the chosen level, while the list
    // beside it is one page: 120 failing machines with limit 50 give a total of 120 and at most 50
    // entries.
    Json answer = {{"test", {{"id", verdict.test_id}, {"description", verdict.description}}},
                   {"machines", verdict.machines},
                   {"levels", levels},
                   {"items", items},
                   {"failing",
                    {{"level", level_name},
                     {"total", verdict.levels[page.level].fail},
                     {"machines", machines},
                     {"next", more ? Json(verdict.failing.back().computer_id) : Json()}}}};
    if (verdict.comparison) {
        answer["compare"] = ComparisonJson(*verdict.comparison, level_name);
    }
    return JsonAnswer(answer);
}

}  // namespace kvo::service
