// The in-memory comparison SQLite's writer makes of a machine's two system reports.
#include "machine_changes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvo::service {
namespace {

struct Case {
    const char* name;
    std::vector<ReportedRecord> before;
    std::vector<ReportedRecord> after;
    // The order counts, as the whole list is compared.
    std::vector<std::string> events;  // "change value_id/idx old>new", "-" for no text
};

// Sets only what these cases vary: the id, the index and the value. The two fields between stay
// empty.
ReportedRecord Record(std::string id, std::string index, std::string value) {
    return {std::move(id), std::move(index), "", "", std::move(value)};
}

// Writes a change as one line so that a failure is readable. An added value has no old text, so
// "y" appearing at 71061/0 becomes "added 71061/0 ->y": the dash stands for the old text and ">"
// is the separator.
std::string Text(const ValueChange& c) {
    return std::string(c.change) + " " + c.value_id + "/" + c.idx + " " +
           c.old_value.value_or("-") + ">" + c.new_value.value_or("-");
}

// Texts of one id that only trade or move indexes yield no event, yet a new text at another index
// is an addition and a removal, not a change: 71061 going from x at 1 to y at 0 gives both. The
// value 71076 yields nothing even when it goes from 10 to 20.
TEST(MachineChangesTest, KeepsWhatDiffersByValueIdAndIndex) {
    const std::vector<Case> cases = {
        {"the same report", {Record("71063", "0", "4096")}, {Record("71063", "0", "4096")}, {}},
        {"texts in another order",
         {Record("71105", "0", "a"), Record("71105", "1", "b")},
         {Record("71105", "0", "b"), Record("71105", "1", "a")},
         {}},
        {"a changed text",
         {Record("71063", "0", "4096"), Record("71060", "0", "Debian")},
         {Record("71060", "0", "Debian"), Record("71063", "0", "8192")},
         {"changed 71063/0 4096>8192"}},
        {"an instance added and one removed, ordered by id and index",
         {Record("71105", "0", "a"), Record("71061", "1", "x")},
         {Record("71105", "0", "a"), Record("71105", "1", "b"), Record("71061", "0", "y")},
         {"added 71061/0 ->y", "removed 71061/1 x>-", "added 71105/1 ->b"}},
        {"a text moved to another index",
         {Record("71061", "1", "x")},
         {Record("71061", "0", "x")},
         {}},
        {"a volatile value", {Record("71076", "0", "10")}, {Record("71076", "0", "20")}, {}},
        {"a value gone", {Record("71063", "0", "4096")}, {}, {"removed 71063/0 4096>-"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> events;
        for (const ValueChange& change : MachineChanges::Between(c.before, c.after)) {
            events.push_back(Text(change));
        }
        EXPECT_EQ(events, c.events) << c.name;
    }
}

}  // namespace
}  // namespace kvo::service
