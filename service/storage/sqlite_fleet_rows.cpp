#include "sqlite_fleet_rows.h"

#include <charconv>
#include <stdexcept>

#include "sqlite_statement.h"

namespace kvo::service {

namespace {

// ?1 is the report's id, ?2 its computer id in each statement.
constexpr const char* kMachine = R"sql(
INSERT INTO fleet_machines (computer_id, last_seen, system_report_id)
    SELECT ?2, received, id FROM reports WHERE id = ?1
    ON CONFLICT (computer_id) DO UPDATE
    SET last_seen = excluded.last_seen, system_report_id = excluded.system_report_id
)sql";

// The value rows the new report does not have as they are; the search texts of those rows go
// with them (trigger fleet_search_value_removed).
constexpr const char* kStaleValues = R"sql(
DELETE FROM fleet_values WHERE computer_id = ?2 AND NOT EXISTS (
    SELECT 1 FROM system_records r WHERE r.report_id = ?1 AND r.position = fleet_values.position
        AND r.value_id = fleet_values.value_id AND r.idx = fleet_values.idx
        AND r.score = fleet_values.score AND r.value = fleet_values.value)
)sql";

// The search texts of the key values the machine list shows (cpu.name, cpu.count, ram.size,
// os.name, video.chipset) among the rows about to be added: the positions left empty by the
// statement above.
constexpr const char* kNewSearchTexts = R"sql(
INSERT INTO fleet_search_texts (computer_id, text)
    SELECT ?2, r.value FROM system_records r
    WHERE r.report_id = ?1 AND r.value_id IN ('71061', '71254', '71063', '71060', '71105')
        AND NOT EXISTS (SELECT 1 FROM fleet_values v
                        WHERE v.computer_id = ?2 AND v.position = r.position)
    ORDER BY r.position
)sql";

// A row still there is the same as the report's.
constexpr const char* kNewValues = R"sql(
INSERT INTO fleet_values
    SELECT ?2, position, value_id, idx, score, value FROM system_records WHERE report_id = ?1
    ON CONFLICT (computer_id, position) DO NOTHING
)sql";

// The machine's latest records in one row, left as it is when they are the same as before.
constexpr const char* kPackedSystem =
    "INSERT INTO fleet_systems VALUES (?1, ?2) ON CONFLICT (computer_id) DO UPDATE "
    "SET records = excluded.records WHERE records <> excluded.records";

void AppendPacked(std::string& out, const std::string& text) {
    out += std::to_string(text.size());
    out += ':';
    out += text;
}

// The next packed text of `packed` from `at` on.
std::string_view NextText(std::string_view packed, std::size_t& at) {
    std::size_t length = 0;
    const char* begin = packed.data() + at;
    const char* end = packed.data() + packed.size();
    const auto [colon, error] = std::from_chars(begin, end, length);
    if (error != std::errc() || colon == end || *colon != ':' ||
        static_cast<std::size_t>(end - colon - 1) < length) {
        throw std::runtime_error("a machine's packed records are damaged");
    }
    at = static_cast<std::size_t>(colon + 1 - packed.data()) + length;
    return {colon + 1, length};
}

}  // namespace

std::string SqliteFleetRows::Pack(const std::vector<ReportedRecord>& records) {
    std::string packed;
    for (const ReportedRecord& r : records) {
        for (const std::string* text : {&r.id, &r.index, &r.score, &r.value}) {
            AppendPacked(packed, *text);
        }
    }
    return packed;
}

void SqliteFleetRows::Unpack(std::string_view packed, const Record& each) {
    std::size_t at = 0;
    while (at < packed.size()) {
        const std::string_view value_id = NextText(packed, at);
        const std::string_view index = NextText(packed, at);
        const std::string_view score = NextText(packed, at);
        each(value_id, index, score, NextText(packed, at));
    }
}

void SqliteFleetRows::Store(SqliteConnection& c, std::int64_t report_id,
                            const std::string& computer_id,
                            const std::vector<ReportedRecord>& records) {
    if (computer_id.empty()) {
        return;
    }
    for (const char* sql : {kMachine, kStaleValues, kNewSearchTexts, kNewValues}) {
        SqliteStatement(c, sql).Bind(1, report_id).Bind(2, computer_id).Run();
    }
    SqliteStatement(c, kPackedSystem).Bind(1, computer_id).Bind(2, Pack(records)).Run();
}

}  // namespace kvo::service
