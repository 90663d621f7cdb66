/*
 * Writes one report as a JSON object, choosing the keys by the report's kind and appending them
 * piece by piece through json_. Key names and punctuation go out as raw text, while values pass
 * through String or Integer. Items calls Levels for each item, and ByLevel puts levels and
 * summaries in order first. The two order vectors hold pointers into the report being written, so
 * their content is of use only during that call.
 */
#include "report_line_writer.h"

#include <algorithm>

namespace kvo::service {

namespace {

// `entries` (pointers to elements with a `level`) sorted by level, each level once with the
// last of its values, as an object keyed by level keeps them.
template <typename Entry>
void ByLevel(const std::vector<Entry>& entries, std::vector<const Entry*>& order) {
    // Clearing keeps the vector's capacity, so later reports and items can reuse it.
    order.clear();
    // Example: min=A, rec=B, min=C is taken as min=C, rec=B, min=A; the stable sort gives min=C,
    // min=A, rec=B, and dropping repeats leaves min=C, rec=B.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        order.push_back(&*it);
    }
    // Reversed then stably sorted and made unique: the first of each level is its last entry.
    std::stable_sort(order.begin(), order.end(),
                     [](const Entry* a, const Entry* b) { return a->level < b->level; });
    order.erase(std::unique(order.begin(), order.end(),
                            [](const Entry* a, const Entry* b) { return a->level == b->level; }),
                order.end());
}

}  // namespace

void ReportLineWriter::Write(const StoredReport& stored) {
    const Report& r = stored.report;
    const std::string_view type = ReportKindLetter(r.type);
    // Each branch places its keys by hand in byte order, so a new key belongs at its sorted place;
    // "type" sorts after the others and is shared at the end.
    if (r.type == ReportKind::kSession) {
        json_.Raw("{\"application\":").String(r.application);
        json_.Raw(",\"computer_id\":").String(r.computer_id);
        json_.Raw(",\"document\":").String(r.document);
        json_.Raw(",\"id\":").Integer(stored.id);
        json_.Raw(",\"received\":").String(stored.received);
        json_.Raw(",\"session_id\":").String(r.session_id);
    } else if (r.type == ReportKind::kSystem) {
        json_.Raw("{\"computer_id\":").String(r.computer_id);
        json_.Raw(",\"document\":").String(r.document);
        json_.Raw(",\"id\":").Integer(stored.id);
        json_.Raw(",\"received\":").String(stored.received);
        json_.Raw(",\"records\":");
        Records(r.records);
        json_.Raw(",\"session_id\":").String(r.session_id);
    } else {
        json_.Raw("{\"document\":").String(r.document);
        json_.Raw(",\"id\":").Integer(stored.id);
        json_.Raw(",\"items\":");
        Items(r.items);
        json_.Raw(",\"received\":").String(stored.received);
        json_.Raw(",\"session_id\":").String(r.session_id);
        json_.Raw(",\"summary\":");
        Summary(r.summary);
        json_.Raw(",\"test_id\":").String(r.test_id);
    }
    json_.Raw(",\"type\":").String(type).Raw("}");
}

void ReportLineWriter::Records(const std::vector<ReportedRecord>& records) {
    json_.Raw("[");
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ReportedRecord& g = records[i];
        // The comma goes before every element but the first, so an empty list gives "[]".
        json_.Raw(i == 0 ? "{\"cid\":" : ",{\"cid\":").String(g.cid);
        json_.Raw(",\"id\":").String(g.id);
        json_.Raw(",\"index\":").String(g.index);
        json_.Raw(",\"score\":").String(g.score);
        json_.Raw(",\"value\":").String(g.value).Raw("}");
    }
    json_.Raw("]");
}

void ReportLineWriter::Summary(const std::vector<ReportedSummary>& summary) {
    // Entries given as min, rec and opt come out as min, opt, rec.
    ByLevel(summary, summary_order_);
    json_.Raw("{");
    for (std::size_t i = 0; i < summary_order_.size(); ++i) {
        const ReportedSummary& s = *summary_order_[i];
        json_.Raw(i == 0 ? "" : ",").String(s.level);
        json_.Raw(":{\"result\":").String(s.result);
        json_.Raw(",\"score\":").String(s.score).Raw("}");
    }
    json_.Raw("}");
}

void ReportLineWriter::Items(const std::vector<ReportedItem>& items) {
    json_.Raw("[");
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ReportedItem& item = items[i];
        json_.Raw(i == 0 ? "{\"id\":" : ",{\"id\":").String(item.id);
        json_.Raw(",\"name\":").String(item.name);
        json_.Raw(",\"requirement\":");
        // Levels refills level_order_ for this item, dropping the pointers of the item before.
        Levels(item.levels);
        json_.Raw(",\"value\":").String(item.value).Raw("}");
    }
    json_.Raw("]");
}

void ReportLineWriter::Levels(const std::vector<ReportedLevel>& levels) {
    ByLevel(levels, level_order_);
    json_.Raw("{");
    for (std::size_t i = 0; i < level_order_.size(); ++i) {
        const ReportedLevel& l = *level_order_[i];
        json_.Raw(i == 0 ? "" : ",").String(l.level);
        json_.Raw(":{\"analysis\":").String(l.analysis);
        json_.Raw(",\"description\":").String(l.description);
        json_.Raw(",\"result\":").String(l.result);
        json_.Raw(",\"score\":").String(l.score).Raw("}");
    }
    json_.Raw("}");
}

}  // namespace kvo::service
