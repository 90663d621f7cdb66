#include "fleet_evaluation.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <thread>

#include "foundation/text_escape.h"
#include "system_values.h"
#include "test_evaluation.h"

namespace kvo::service {

namespace {

std::vector<std::pair<std::string, std::int64_t>> MostCommon(
    const std::map<std::string, std::int64_t>& counts, std::size_t how_many) {
    std::vector<std::pair<std::string, std::int64_t>> sorted(counts.begin(), counts.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (sorted.size() > how_many) {
        sorted.resize(how_many);
    }
    return sorted;
}

}  // namespace

void ResultCounts::Add(const std::string& result, std::int64_t machines) {
    (result == "Pass" ? pass : result == "Fail" ? fail : unknown) += machines;
}

std::string FleetEvaluation::GroupsDocument(const std::vector<FleetRecord>& records) {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?><groups>";
    for (const FleetRecord& record : records) {
        out += "<group id='";
        AppendXmlAttribute(out, record.value_id, '\'');
        out += "'><index>";
        AppendXmlText(out, record.index);
        out += "</index><score>";
        AppendXmlText(out, record.score);
        out += "</score><value>";
        AppendXmlText(out, record.value);
        out += "</value></group>";
    }
    return out + "</groups>";
}

namespace {

// What one slice of the fleet adds up to; slices are merged in computer id order.
struct Tally {
    std::int64_t machines = 0;
    std::array<ResultCounts, 3> levels;
    std::vector<std::array<ResultCounts, 3>> items;
    std::vector<std::array<std::map<std::string, std::int64_t>, 3>> failing_values;
    std::array<std::vector<FailingMachine>, 3> failing;
};

Tally Judge(const analysis::Requirements& requirements, std::span<const FleetSystem> systems) {
    Tally tally;
    tally.items.resize(requirements.items.size());
    tally.failing_values.resize(requirements.items.size());
    for (const FleetSystem& machine : systems) {
        const auto system =
            analysis::SystemValues::Read(FleetEvaluation::GroupsDocument(machine.records).c_str());
        const analysis::TestEvaluation judged = analysis::TestEvaluation::Evaluate(
            requirements, system ? *system : analysis::SystemValues(), requirements.test_id);
        ++tally.machines;
        std::array<FailingMachine, 3> failing;
        for (std::size_t level = 0; level < 3; ++level) {
            tally.levels[level].Add(judged.summary[level].result);
            failing[level].computer_id = machine.computer_id;
        }
        for (std::size_t i = 0; i < judged.items.size() && i < tally.items.size(); ++i) {
            const analysis::ItemOutcome& item = judged.items[i];
            for (std::size_t level = 0; level < 3; ++level) {
                if (!item.levels[level]) {
                    continue;
                }
                const std::string& result = item.levels[level]->outcome.result;
                tally.items[i][level].Add(result);
                if (result == "Fail") {
                    ++tally.failing_values[i][level][item.value];
                    failing[level].items.emplace_back(item.id, item.value);
                }
            }
        }
        for (std::size_t level = 0; level < 3; ++level) {
            if (judged.summary[level].result == "Fail") {
                tally.failing[level].push_back(std::move(failing[level]));
            }
        }
    }
    return tally;
}

void Merge(ResultCounts& into, const ResultCounts& counts) {
    into.pass += counts.pass;
    into.fail += counts.fail;
    into.unknown += counts.unknown;
}

void Merge(Tally& into, Tally&& part) {
    into.machines += part.machines;
    for (std::size_t level = 0; level < 3; ++level) {
        Merge(into.levels[level], part.levels[level]);
        std::move(part.failing[level].begin(), part.failing[level].end(),
                  std::back_inserter(into.failing[level]));
        for (std::size_t i = 0; i < into.items.size(); ++i) {
            Merge(into.items[i][level], part.items[i][level]);
            for (const auto& [value, machines] : part.failing_values[i][level]) {
                into.failing_values[i][level][value] += machines;
            }
        }
    }
}

// Slices of at least this many machines, one per core up to kMostThreads.
constexpr std::size_t kSlice = 2000;
constexpr std::size_t kMostThreads = 8;

Tally JudgeInParallel(const analysis::Requirements& requirements,
                      const std::vector<FleetSystem>& systems) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads =
        std::clamp<std::size_t>(systems.size() / kSlice, 1, std::min(cores, kMostThreads));
    const std::size_t per_thread = (systems.size() + threads - 1) / threads;
    std::vector<Tally> parts(threads);
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
        const std::size_t begin = std::min(systems.size(), t * per_thread);
        const std::size_t end = std::min(systems.size(), begin + per_thread);
        workers.emplace_back([&, t, begin, end] {
            parts[t] = Judge(requirements, std::span(systems).subspan(begin, end - begin));
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    Tally total = std::move(parts[0]);
    for (std::size_t t = 1; t < threads; ++t) {
        Merge(total, std::move(parts[t]));
    }
    return total;
}

}  // namespace

FleetVerdict FleetEvaluation::Run(const analysis::Requirements& requirements, FleetStore& store) {
    std::vector<std::string> value_ids;
    for (const analysis::RequiredItem& item : requirements.items) {
        value_ids.push_back(item.id);
    }
    Tally tally = JudgeInParallel(requirements, store.LatestSystems(value_ids));
    FleetVerdict verdict{
        requirements.test_id,    requirements.description, tally.machines, tally.levels, {},
        std::move(tally.failing)};
    for (std::size_t i = 0; i < requirements.items.size(); ++i) {
        const analysis::RequiredItem& item = requirements.items[i];
        ItemVerdict tallied{item.id, item.name, {}, {}};
        for (std::size_t level = 0; level < 3; ++level) {
            if (!item.levels[level]) {
                continue;
            }
            tallied.levels[level] = tally.items[i][level];
            tallied.failing_values[level] =
                MostCommon(tally.failing_values[i][level], kFailingValues);
        }
        verdict.items.push_back(std::move(tallied));
    }
    return verdict;
}

}  // namespace kvo::service
