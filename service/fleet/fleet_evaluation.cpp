/*
 * Judges each machine the store streams and boils the results down to counts and bounded pages.
 * FleetEvaluation::Run drives it: for each batch the store hands over, the callback first waits
 * for the previous batch and merges its tallies into the total, then starts threads on the new
 * one, so reading and judging overlap. Each thread fills a Tally of its own and tallies are merged
 * only after the threads end, so no lock is needed. Slices are merged in the store's order, which
 * has to be ascending computer id, as a page is resumed by comparing ids.
 */
#include "fleet_evaluation.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <thread>

#include "test_evaluation.h"
#include "text_escape.h"
#include "value_tally.h"

namespace kvo::service {

// Any result other than "Pass" or "Fail", an empty one included, counts as unknown.
void ResultCounts::Add(const std::string& result, std::int64_t machines) {
    (result == "Pass" ? pass : result == "Fail" ? fail : unknown) += machines;
}

void ResultCounts::Add(const ResultCounts& counts) {
    pass += counts.pass;
    fail += counts.fail;
    unknown += counts.unknown;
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

// Adds the records in the order GroupsDocument writes them, so the two have to change together. An
// index that does not start with a number becomes 0, which is what atol gives then.
analysis::SystemValues FleetEvaluation::SystemOf(const std::vector<FleetRecord>& records) {
    analysis::SystemValues system;
    for (const FleetRecord& record : records) {
        system.Add(record.value_id, {std::atol(record.index.c_str()), record.score, record.value});
    }
    return system;
}

namespace {

// Otherwise a machine with more failing items than a whole page holds would be refused on every
// request, and paging with `after` could never get past it.
static_assert(FleetEvaluation::kMostItems <= FleetEvaluation::kMostPageItems,
              "a page always has room for its first machine");

// Machines read from the store at a time, and the fewest judged on one thread.
constexpr std::size_t kBatch = 4000;
constexpr std::size_t kSlice = 500;
constexpr std::size_t kMostThreads = 8;
// Failing values one tally keeps over all its item levels; an item level keeps its share.
constexpr std::size_t kValueEntries = std::size_t{1} << 16;

std::size_t LevelCount(const analysis::Requirements& requirements) {
    std::size_t levels = 0;
    for (const analysis::RequiredItem& item : requirements.items) {
        levels += static_cast<std::size_t>(
            std::count_if(item.levels.begin(), item.levels.end(),
                          [](const auto& level) { return level.has_value(); }));
    }
    return levels;
}

// Room left on the page when a batch starts.
struct PageRoom {
    bool open = true;
    std::size_t machines = 0;
    std::size_t items = 0;
};

// What a slice of the fleet adds up to; slices are merged in computer id order.
struct Tally {
    Tally(std::size_t item_count, std::size_t exact_values)
        : items(item_count),
          failing_values(item_count, {ValueTally(exact_values), ValueTally(exact_values),
                                      ValueTally(exact_values)}) {}

    // Takes the next failing machine onto the page while it fits; the first that does not
    // closes the page, so the page stays a prefix in computer id order.
    void Offer(FailingMachine&& machine, const PageRoom& room) {
        OfferTo(failing, std::move(machine), room);
    }
    void Offer(ComparedMachine&& machine, const PageRoom& room) {
        OfferTo(compared, std::move(machine), room);
    }

    template <typename Machine>
    struct Page {
        std::vector<Machine> machines;
        std::size_t items = 0;
        // Set by the first machine refused, not by the page getting full: exactly `limit` failing
        // machines leave it false.
        bool more = false;
    };

    template <typename Machine>
    static void OfferTo(Page<Machine>& page, Machine machine, const PageRoom& room) {
        // `more` is tested first so that nothing follows a refused machine. With 99,990 items on
        // the page a machine with 20 is refused, and a later one with 5 must be too, or a caller
        // resuming after the last id listed would miss the larger one.
        if (page.more || !room.open || page.machines.size() >= room.machines ||
            page.items + machine.items.size() > room.items) {
            page.more = true;
            return;
        }
        page.items += machine.items.size();
        page.machines.push_back(std::move(machine));
    }

    std::int64_t machines = 0;
    std::array<ResultCounts, 3> levels;
    std::vector<std::array<ResultCounts, 3>> items;
    std::vector<std::array<ValueTally, 3>> failing_values;
    Page<FailingMachine> failing;
    std::array<LevelShift, 3> shifts;
    Page<ComparedMachine> compared;
};

// Whether the machine fails the level only on values a part or a setting fixes.
bool Upgradeable(const analysis::TestEvaluation& judged, std::size_t level) {
    // One failing item that only a replacement fixes is enough for false. With no failing item at
    // the level it gives true, so Compare asks only when the level's summary is "Fail".
    return std::none_of(judged.items.begin(), judged.items.end(), [&](const auto& item) {
        return item.levels[level] && item.levels[level]->outcome.result == "Fail" &&
               RequirementGap::FixOf(item.id) == KVO_FIX_REPLACE;
    });
}

// The machine judged against the requirements of before as well: the flips and classes it
// adds, and its entry on the compared page when it flips or fails the page's level.
void Compare(const analysis::Requirements& requirements, const analysis::Requirements& before,
             const analysis::SystemValues& system, const analysis::TestEvaluation& judged,
             const std::string& computer_id, const FailingPage& asked, const PageRoom& room,
             Tally& tally) {
    const analysis::TestEvaluation earlier =
        analysis::TestEvaluation::Evaluate(before, system, before.test_id);
    ComparedMachine compared{computer_id, {}, {}, false, {}};
    bool flips = false;
    for (std::size_t level = 0; level < 3; ++level) {
        const std::string& was = compared.before[level] = earlier.summary[level].result;
        const std::string& is = compared.after[level] = judged.summary[level].result;
        LevelShift& shift = tally.shifts[level];
        // A change to or from "Unknown" is no flip: Pass to Unknown adds nothing, and Unknown to
        // Fail counts only among the failing below. This comes before the page tests, so the
        // totals include machines the page leaves out.
        shift.pass_to_fail += was == "Pass" && is == "Fail";
        shift.fail_to_pass += was == "Fail" && is == "Pass";
        flips = flips || (was == "Pass" && is == "Fail") || (was == "Fail" && is == "Pass");
        if (is == "Fail") {
            const bool upgradeable = Upgradeable(judged, level);
            (upgradeable ? shift.upgradeable : shift.replace) += 1;
            compared.upgradeable = level == asked.level ? upgradeable : compared.upgradeable;
        }
    }
    const bool failing = compared.after[asked.level] == "Fail";
    if (!(flips || failing) || computer_id <= asked.after || tally.compared.more) {
        return;
    }
    // A machine listed only for a flip, to pass or at another level, gets no items. Outcomes and
    // requirements are matched by position, so judged.items has to keep the order of
    // requirements.items.
    for (std::size_t i = 0; failing && i < judged.items.size(); ++i) {
        const analysis::ItemOutcome& item = judged.items[i];
        const auto& requirement = requirements.items[i].levels[asked.level];
        if (item.levels[asked.level] && requirement &&
            item.levels[asked.level]->outcome.result == "Fail") {
            compared.items.push_back({item.id, item.value,
                                      RequirementGap::Needs(item.id, *requirement, item.value),
                                      RequirementGap::FixOf(item.id)});
        }
    }
    tally.Offer(std::move(compared), room);
}

// Room left on each page when a batch starts.
struct Rooms {
    PageRoom failing;
    PageRoom compared;
};

// Runs on a worker thread: it reads the shared documents, page and rooms and writes only to
// `tally`, which belongs to that thread until it is joined.
void Judge(const analysis::Requirements& requirements, const analysis::Requirements* before,
           const FailingPage& asked, const Rooms& rooms, std::span<const FleetSystem> systems,
           Tally& tally) {
    const PageRoom& room = rooms.failing;
    for (const FleetSystem& machine : systems) {
        const analysis::SystemValues system = FleetEvaluation::SystemOf(machine.records);
        const analysis::TestEvaluation judged =
            analysis::TestEvaluation::Evaluate(requirements, system, requirements.test_id);
        if (before) {
            Compare(requirements, *before, system, judged, machine.computer_id, asked,
                    rooms.compared, tally);
        }
        ++tally.machines;
        for (std::size_t level = 0; level < 3; ++level) {
            tally.levels[level].Add(judged.summary[level].result);
        }
        // Whether item values are worth gathering. If this is false for a failing machine past
        // `asked.after`, the page is already closed, so the Offer below refuses the machine and no
        // entry is listed without its items.
        const bool paged = room.open && !tally.failing.more && machine.computer_id > asked.after &&
                           judged.summary[asked.level].result == "Fail";
        FailingMachine failing{machine.computer_id, {}};
        for (std::size_t i = 0; i < judged.items.size() && i < tally.items.size(); ++i) {
            const analysis::ItemOutcome& item = judged.items[i];
            for (std::size_t level = 0; level < 3; ++level) {
                if (!item.levels[level]) {
                    continue;
                }
                const std::string& result = item.levels[level]->outcome.result;
                tally.items[i][level].Add(result);
                if (result != "Fail") {
                    continue;
                }
                // Tallied per level: a value of 4096 that fails both min and rec adds one to each.
                // Unknown results were skipped above, so their values do not show up as failing.
                tally.failing_values[i][level].Add(item.value);
                if (paged && level == asked.level) {
                    failing.items.emplace_back(item.id, item.value);
                }
            }
        }
        // Offered even when the page is full, since the refusal is what sets `more`.
        if (judged.summary[asked.level].result == "Fail" && machine.computer_id > asked.after) {
            tally.Offer(std::move(failing), room);
        }
    }
}

// `whole` is the room of each whole page.
void Merge(Tally& into, Tally&& part, const Rooms& whole) {
    into.machines += part.machines;
    for (std::size_t level = 0; level < 3; ++level) {
        into.levels[level].Add(part.levels[level]);
        for (std::size_t i = 0; i < into.items.size(); ++i) {
            into.items[i][level].Add(part.items[i][level]);
            into.failing_values[i][level].Merge(part.failing_values[i][level]);
        }
    }
    // Slices do not know of each other, so each may hold a page's worth; offering again against
    // the whole room cuts the sum. With a limit of 50 and two slices of 40, the second adds 10 and
    // its 11th machine closes the page.
    for (FailingMachine& machine : part.failing.machines) {
        into.Offer(std::move(machine), whole.failing);
    }
    // Taken over after the part's machines, since setting it first would make Offer refuse them.
    // It still has to be taken over, or the next part's machines could follow a gap.
    into.failing.more = into.failing.more || part.failing.more;
    for (std::size_t level = 0; level < 3; ++level) {
        LevelShift& shift = into.shifts[level];
        const LevelShift& added = part.shifts[level];
        shift.pass_to_fail += added.pass_to_fail;
        shift.fail_to_pass += added.fail_to_pass;
        shift.upgradeable += added.upgradeable;
        shift.replace += added.replace;
    }
    for (ComparedMachine& machine : part.compared.machines) {
        into.Offer(std::move(machine), whole.compared);
    }
    into.compared.more = into.compared.more || part.compared.more;
}

// What is left of the page's room.
template <typename Machine>
PageRoom RoomLeft(const Tally::Page<Machine>& page, const FailingPage& asked) {
    // Neither subtraction wraps, as Offer keeps the total within asked.limit machines and
    // kMostPageItems items. With 20 of 50 machines listed, each slice of the next batch gathers at
    // most 30.
    return {!page.more, asked.limit - page.machines.size(),
            FleetEvaluation::kMostPageItems - page.items};
}

// One batch judged on several threads while the store reads the next one.
class JudgedBatch {
  public:
    JudgedBatch(const analysis::Requirements& requirements, const analysis::Requirements* before,
                const FailingPage& page, std::size_t exact_values)
        : requirements_(requirements), before_(before), page_(page), exact_values_(exact_values) {}

    // Takes the batch's machines (leaving `batch` with machines judged before) and starts.
    void Start(std::vector<FleetSystem>& batch, const Rooms& rooms) {
        // The threads of the previous batch must have been joined by FinishInto, as they read
        // machines_ and write parts_.
        machines_.swap(batch);
        rooms_ = rooms;
        const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
        // With 8 or more cores, 4,000 machines make 8 threads of 500 and 1,200 make 2 of 600;
        // below 1,000 one thread does it all. On 6 cores 4,000 become five slices of 667 and one
        // of 665, as per_thread rounds up so that no machine is left over.
        const std::size_t threads =
            std::clamp<std::size_t>(machines_.size() / kSlice, 1, std::min(cores, kMostThreads));
        const std::size_t per_thread = (machines_.size() + threads - 1) / threads;
        // Sized before the first thread starts, as growing it later would move a Tally while a
        // thread writes to it.
        parts_.assign(threads, Tally(requirements_.items.size(), exact_values_));
        for (std::size_t t = 0; t < threads; ++t) {
            const std::size_t begin = std::min(machines_.size(), t * per_thread);
            const std::size_t end = std::min(machines_.size(), begin + per_thread);
            workers_.emplace_back([this, t, begin, end] {
                Judge(requirements_, before_, page_, rooms_,
                      std::span(machines_).subspan(begin, end - begin), parts_[t]);
            });
        }
    }

    // Waits for the batch started last, if any, and adds what it found to `total`; `whole` is
    // the room of each whole page.
    void FinishInto(Tally& total, const PageRoom& whole) {
        for (std::jthread& worker : workers_) {
            worker.join();
        }
        workers_.clear();
        for (Tally& part : parts_) {
            // Parts go in by thread number, which is the order of their slices. Whether a page is
            // open is worked out anew for each, as the part before may have closed it. The limits
            // are the whole page's because Offer compares them with what the total already holds.
            Merge(total, std::move(part),
                  {{!total.failing.more, whole.machines, whole.items},
                   {!total.compared.more, whole.machines, whole.items}});
        }
        parts_.clear();
    }

  private:
    const analysis::Requirements& requirements_;
    const analysis::Requirements* before_;
    const FailingPage& page_;
    std::size_t exact_values_;
    std::vector<FleetSystem> machines_;
    Rooms rooms_;
    std::vector<Tally> parts_;
    std::vector<std::jthread> workers_;  // declared last, so joined before the rest goes
};

}  // namespace

// Run calls this before it reads from the store, so an oversized document costs no pass over the
// fleet. Exactly 1,000 items or 2,000 levels still pass.
void FleetEvaluation::CheckSize(const analysis::Requirements& requirements) {
    if (requirements.items.size() > kMostItems) {
        throw EvaluationTooLarge("the requirements document has " +
                                 std::to_string(requirements.items.size()) +
                                 " items; evaluate takes at most " + std::to_string(kMostItems));
    }
    if (const std::size_t levels = LevelCount(requirements); levels > kMostLevels) {
        throw EvaluationTooLarge("the requirements document has " + std::to_string(levels) +
                                 " levels (min, rec and opt of its items); evaluate takes at "
                                 "most " +
                                 std::to_string(kMostLevels));
    }
}

FleetVerdict FleetEvaluation::Run(const analysis::Requirements& requirements, FleetStore& store,
                                  const FailingPage& page, const analysis::Requirements* before) {
    CheckSize(requirements);
    std::vector<std::string> value_ids;
    // The store is asked for what either document needs, each id once. CheckSize bounds this to
    // 2,000 ids, which keeps the linear search affordable.
    for (const analysis::Requirements* document : {&requirements, before}) {
        if (document == nullptr) {
            continue;
        }
        CheckSize(*document);
        for (const analysis::RequiredItem& item : document->items) {
            if (std::find(value_ids.begin(), value_ids.end(), item.id) == value_ids.end()) {
                value_ids.push_back(item.id);
            }
        }
    }
    // Shares the entries out evenly: 2,000 levels get 32 each and 100 get 655, unless kExact is
    // lower. The inner max avoids a division by zero when no level is asked for. Only the first
    // document counts, as Compare tallies no failing values.
    const std::size_t exact_values = std::clamp<std::size_t>(
        kValueEntries / std::max<std::size_t>(LevelCount(requirements), 1), 16, ValueTally::kExact);
    Tally total(requirements.items.size(), exact_values);
    const PageRoom whole = {true, page.limit, kMostPageItems};
    // If the store throws, leaving this scope joins the threads still judging.
    JudgedBatch judged(requirements, before, page, exact_values);
    store.LatestSystems(value_ids, kBatch, [&](std::vector<FleetSystem>& batch) {
        // The order matters: the previous threads must be done before Start swaps their machines
        // away, and the total must be up to date before RoomLeft reads it.
        judged.FinishInto(total, whole);
        judged.Start(batch, {RoomLeft(total.failing, page), RoomLeft(total.compared, page)});
    });
    // The last batch is still unmerged when LatestSystems returns; without this call its machines
    // would be missing. An empty fleet leaves all counts at zero.
    judged.FinishInto(total, whole);
    FleetVerdict verdict{requirements.test_id,
                         requirements.description,
                         total.machines,
                         total.levels,
                         {},
                         std::move(total.failing.machines),
                         total.failing.more,
                         std::nullopt};
    for (std::size_t i = 0; i < requirements.items.size(); ++i) {
        const analysis::RequiredItem& item = requirements.items[i];
        ItemVerdict tallied{item.id, item.name, {}, {}};
        for (std::size_t level = 0; level < 3; ++level) {
            // Left as nullopt, which tells a level not asked for from one with zero counts.
            if (!item.levels[level]) {
                continue;
            }
            tallied.levels[level] = total.items[i][level];
            tallied.failing_values[level] =
                total.failing_values[i][level].MostCommon(kFailingValues);
        }
        verdict.items.push_back(std::move(tallied));
    }
    if (before) {
        verdict.comparison =
            FleetComparison{before->test_id, before->description, total.shifts,
                            std::move(total.compared.machines), total.compared.more};
    }
    return verdict;
}

}  // namespace kvo::service
