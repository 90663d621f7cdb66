#include "fleet_evaluation.h"

#include <algorithm>

#include "system_values.h"
#include "test_evaluation.h"

namespace kvo::service {

namespace {

void AppendEscaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
}

std::vector<std::pair<std::string, std::int64_t>> MostCommon(
    const std::map<std::string, std::int64_t>& counts, std::size_t how_many) {
    std::vector<std::pair<std::string, std::int64_t>> sorted(counts.begin(), counts.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (sorted.size() > how_many)
        sorted.resize(how_many);
    return sorted;
}

}  // namespace

void ResultCounts::Add(const std::string& result) {
    if (result == "Pass")
        ++pass;
    else if (result == "Fail")
        ++fail;
    else
        ++unknown;
}

std::string FleetEvaluation::GroupsDocument(const std::vector<FleetRecord>& records) {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?><groups>";
    for (const FleetRecord& record : records) {
        out += "<group id='";
        AppendEscaped(out, record.value_id);
        out += "'><index>";
        AppendEscaped(out, record.index);
        out += "</index><score>";
        AppendEscaped(out, record.score);
        out += "</score><value>";
        AppendEscaped(out, record.value);
        out += "</value></group>";
    }
    return out + "</groups>";
}

FleetVerdict FleetEvaluation::Run(const analysis::Requirements& requirements, FleetStore& store) {
    FleetVerdict verdict{requirements.test_id, requirements.description, 0, {}, {}, {}};
    std::vector<std::string> value_ids;
    for (const analysis::RequiredItem& item : requirements.items) {
        value_ids.push_back(item.id);
        ItemVerdict tally{item.id, item.name, {}, {}};
        for (std::size_t level = 0; level < 3; ++level) {
            if (item.levels[level])
                tally.levels[level] = ResultCounts{};
        }
        verdict.items.push_back(std::move(tally));
    }
    std::vector<std::array<std::map<std::string, std::int64_t>, 3>> failing_values(
        verdict.items.size());
    store.ForEachSystem(
        value_ids, [&](const std::string& computer_id, const std::vector<FleetRecord>& records) {
            const auto system = analysis::SystemValues::Read(GroupsDocument(records).c_str());
            const analysis::TestEvaluation judged = analysis::TestEvaluation::Evaluate(
                requirements, system ? *system : analysis::SystemValues(), requirements.test_id);
            ++verdict.machines;
            std::array<FailingMachine, 3> failing;
            for (std::size_t level = 0; level < 3; ++level) {
                verdict.levels[level].Add(judged.summary[level].result);
                failing[level].computer_id = computer_id;
            }
            for (std::size_t i = 0; i < judged.items.size() && i < verdict.items.size(); ++i) {
                const analysis::ItemOutcome& item = judged.items[i];
                for (std::size_t level = 0; level < 3; ++level) {
                    if (!item.levels[level] || !verdict.items[i].levels[level])
                        continue;
                    const std::string& result = item.levels[level]->outcome.result;
                    verdict.items[i].levels[level]->Add(result);
                    if (result == "Fail") {
                        ++failing_values[i][level][item.value];
                        failing[level].items.emplace_back(item.id, item.value);
                    }
                }
            }
            for (std::size_t level = 0; level < 3; ++level) {
                if (judged.summary[level].result == "Fail")
                    verdict.failing[level].push_back(std::move(failing[level]));
            }
        });
    for (std::size_t i = 0; i < verdict.items.size(); ++i) {
        for (std::size_t level = 0; level < 3; ++level)
            verdict.items[i].failing_values[level] =
                MostCommon(failing_values[i][level], kFailingValues);
    }
    return verdict;
}

}  // namespace kvo::service
