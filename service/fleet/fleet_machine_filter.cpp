/*
 * Turns a machine filter into one SELECT for SQLite or PostgreSQL, together with the parameters it
 * binds. FleetMachineFilterSql::Build appends a condition for each part of the filter that is set,
 * then adds the order, limit and offset; Clauses hides the differences between the dialects and
 * appends each value to the shared parameter list as it hands out its placeholder. Filter values
 * reach the statement only through placeholders, so the list has to be bound in exactly the order
 * it was filled.
 */
#include "fleet_machine_filter.h"

namespace kvo::service {

namespace {

using Dialect = FleetMachineFilterSql::Dialect;

class Clauses {
  public:
    Clauses(Dialect dialect, std::vector<std::string>& params)
        : dialect_(dialect), params_(params) {}

    // A placeholder for `value`, bound as text.
    std::string Text(const std::string& value) {
        // The number is the list's size after the push, so the first value of an empty list is ?1
        // or $1. Being numbered, a placeholder may stand anywhere in the text: the one in the
        // leading WITH clause is taken after those of the WHERE.
        params_.push_back(value);
        const std::string n = std::to_string(params_.size());
        return dialect_ == Dialect::kSqlite ? "?" + n : "$" + n + "::text";
    }
    std::string Number(std::int64_t value) {
        // Needs the cast because the value is bound as text, and SQLite sorts any text after every
        // integer, which would make the comparison meaningless.
        const std::string p = Text(std::to_string(value));
        return dialect_ == Dialect::kSqlite ? "CAST(" + p + " AS INTEGER)" : "(" + p + ")::bigint";
    }
    std::string Time(const std::string& value) {
        // In SQLite the bound stays plain text, so it has to be written in the form last_seen is
        // stored in.
        const std::string p = Text(value);
        return dialect_ == Dialect::kSqlite ? p : "(" + p + ")::timestamptz";
    }
    // A value text as a whole number, NULL when it is none.
    std::string AsNumber(const std::string& column) const {
        // "8192" gives 8192, while "", "-5" and "8 GB" give NULL. The test comes before the cast
        // because PostgreSQL would fail the whole query on such a text and SQLite would read "abc"
        // as 0.
        return dialect_ == Dialect::kSqlite
                   ? "(CASE WHEN " + column + " GLOB '[0-9]*' AND " + column +
                         " NOT GLOB '*[^0-9]*' THEN CAST(" + column + " AS INTEGER) END)"
                   : "(CASE WHEN " + column + " ~ '^[0-9]+$' THEN " + column + "::bigint END)";
    }
    std::string ComputerId() const {
        // Sorts by bytes, as SQLite does by default, whatever the database's locale.
        return dialect_ == Dialect::kSqlite ? "m.computer_id" : "m.computer_id COLLATE \"C\"";
    }
    std::string LastSeen() const {
        return dialect_ == Dialect::kSqlite
                   ? "m.last_seen"
                   : "to_char(m.last_seen AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";
    }
    std::string Contains(const std::string& column, const std::string& text) {
        // A plain substring search, so % and _ in the text stand for themselves, unlike in LIKE.
        // SQLite's built-in lower folds ASCII letters only.
        return dialect_ == Dialect::kSqlite
                   ? "instr(lower(" + column + "), lower(" + Text(text) + ")) > 0"
                   : "strpos(lower(" + column + "), lower(" + Text(text) + ")) > 0";
    }

  private:
    Dialect dialect_;
    std::vector<std::string>& params_;
};

const char* LevelColumn(int level) {
    return level == 1 ? "t.level_rec" : level == 2 ? "t.level_opt" : "t.level_min";
}

}  // namespace

bool FleetMachineFilter::Active() const {
    // The result, level and numeric_sort fields are left out, as Build reads them only along with
    // a test or a sort value.
    return !values.empty() || !seen_after.empty() || !seen_before.empty() || !test.empty() ||
           !flag.empty() || !tag.empty() || !sort_value_id.empty() || descending || offset != 0;
}

std::string FleetMachineFilterSql::Build(const FleetMachineFilter& filter, const std::string& text,
                                         std::size_t limit, Dialect dialect,
                                         std::vector<std::string>& params) {
    Clauses c(dialect, params);
    std::string where = " WHERE 1 = 1";
    if (!text.empty()) {
        where +=
            " AND EXISTS (SELECT 1 FROM fleet_search_texts s WHERE s.computer_id = "
            "m.computer_id AND " +
            c.Contains("s.text", text) + ")";
    }
    // Each condition gets its own subquery: a machine must meet all of them, but different records
    // may do so. Within one condition a single record has to meet every part.
    for (const FleetValueCondition& value : filter.values) {
        std::string condition = "v.value_id = " + c.Text(value.value_id);
        if (!value.any_instance) {
            condition += " AND v.idx = '0'";
        }
        // A whole match with an empty text finds empty values; without `whole`, an empty text adds
        // no test.
        if (value.whole) {
            condition += " AND lower(v.value) = lower(" + c.Text(value.contains) + ")";
        } else if (!value.contains.empty()) {
            condition += " AND " + c.Contains("v.value", value.contains);
        }
        // The range takes `from` and leaves out `to`: 4096 to 8192 accepts 8191 but not 8192. A
        // value that is no number is NULL here and fails either bound.
        if (value.from) {
            condition += " AND " + c.AsNumber("v.value") + " >= " + c.Number(*value.from);
        }
        if (value.to) {
            condition += " AND " + c.AsNumber("v.value") + " < " + c.Number(*value.to);
        }
        // Driven by the values' index (value id, value), as the table's own key starts with the
        // computer id and would read every record of every machine.
        where += " AND m.computer_id IN (SELECT v.computer_id FROM fleet_values v WHERE " +
                 condition + ")";
    }
    if (!filter.seen_after.empty()) {
        where += " AND m.last_seen >= " + c.Time(filter.seen_after);
    }
    if (!filter.seen_before.empty()) {
        where += " AND m.last_seen < " + c.Time(filter.seen_before);
    }
    if (!filter.test.empty()) {
        // Each placeholder is taken in its own statement, so the numbers follow the order bound.
        const std::string test = c.Text(filter.test);
        const std::string result = c.Text(filter.result);
        where +=
            " AND EXISTS (SELECT 1 FROM fleet_tests t WHERE t.computer_id = m.computer_id AND "
            "t.test_id = " +
            test + " AND " + LevelColumn(filter.level) + " = " + result + ")";
    }
    if (!filter.flag.empty()) {
        where +=
            " AND EXISTS (SELECT 1 FROM fleet_flags f WHERE f.computer_id = m.computer_id AND "
            "f.flag = " +
            c.Text(filter.flag) + ")";
    }
    if (!filter.tag.empty()) {
        where +=
            " AND EXISTS (SELECT 1 FROM machine_tags g WHERE g.computer_id = m.computer_id AND "
            "lower(g.tag) = lower(" +
            c.Text(filter.tag) + "))";
    }
    std::string order = c.ComputerId();
    std::string sorted;
    if (filter.sort_value_id == "last_seen") {
        order = "m.last_seen";
    } else if (!filter.sort_value_id.empty()) {
        // The sorted value of every machine at once, from the values' index, joined by id.
        sorted =
            "WITH sorted AS MATERIALIZED (SELECT v.computer_id, min(v.value) AS value FROM "
            "fleet_values v WHERE v.value_id = " +
            c.Text(filter.sort_value_id) + " AND v.idx = '0' GROUP BY v.computer_id) ";
        // As text "16384" sorts before "8192"; as numbers it comes after. Values that are no
        // number become NULL and go last with the missing ones.
        order = filter.numeric_sort ? c.AsNumber("sorted.value") : "sorted.value";
    }
    // The left join keeps machines that lack the sorted value, and the grouping by computer id
    // above keeps each from appearing twice.
    const std::string from =
        sorted.empty() ? " FROM fleet_machines m"
                       : " FROM fleet_machines m LEFT JOIN sorted ON sorted.computer_id = "
                         "m.computer_id";
    const std::string direction = filter.descending ? " DESC" : " ASC";
    const std::string most = c.Number(static_cast<std::int64_t>(limit));
    const std::string skipped = c.Number(static_cast<std::int64_t>(filter.offset));
    // Machines without the value come last either way; the computer id breaks ties.
    return sorted + "SELECT m.computer_id, " + c.LastSeen() + from + where + " ORDER BY " + order +
           " IS NULL, " + order + direction + ", " + c.ComputerId() + direction + " LIMIT " + most +
           " OFFSET " + skipped;
}

}  // namespace kvo::service
