// The lines of `kvo-service reports` are written straight into a buffer; they must be the bytes
// a JSON document built of the same report gives, for texts that need escaping, invalid UTF-8
// and levels named out of order or twice.
#include "report_listing.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "sqlite_storage.h"
#include "support/temp_dir.h"

namespace kvo::service {
namespace {

// The line as a document: nlohmann::json objects keep their keys in order and a key once.
std::string DocumentLine(const StoredReport& stored) {
    const Report& r = stored.report;
    nlohmann::json line = {{"id", stored.id},
                           {"type", ReportKindLetter(r.type)},
                           {"received", stored.received},
                           {"session_id", r.session_id},
                           {"document", r.document}};
    // The kind decides which keys follow; whatever is neither a session nor a system report is
    // written as a test.
    if (r.type == ReportKind::kSession) {
        line["computer_id"] = r.computer_id;
        line["application"] = r.application;
    } else if (r.type == ReportKind::kSystem) {
        line["computer_id"] = r.computer_id;
        // Set before the loop so that a report without records still shows an empty list instead
        // of lacking the key. The summary, items and levels below are started the same way.
        line["records"] = nlohmann::json::array();
        for (const auto& g : r.records) {
            line["records"].push_back({{"id", g.id},
                                       {"index", g.index},
                                       {"score", g.score},
                                       {"cid", g.cid},
                                       {"value", g.value}});
        }
    } else {
        line["test_id"] = r.test_id;
        line["summary"] = nlohmann::json::object();
        for (const auto& s : r.summary) {
            // Assigning by level lets a later entry replace an earlier one: "rec" given twice
            // comes out once, with the last score and result.
            line["summary"][s.level] = {{"score", s.score}, {"result", s.result}};
        }
        line["items"] = nlohmann::json::array();
        for (const auto& item : r.items) {
            nlohmann::json levels = nlohmann::json::object();
            for (const auto& l : item.levels) {
                levels[l.level] = {{"description", l.description},
                                   {"score", l.score},
                                   {"result", l.result},
                                   {"analysis", l.analysis}};
            }
            line["items"].push_back({{"id", item.id},
                                     {"name", item.name},
                                     {"value", item.value},
                                     {"requirement", levels}});
        }
    }
    // An indent of -1 puts the document on one line, and false leaves valid UTF-8 unescaped. The
    // replace handler puts U+FFFD in place of invalid bytes, where the default would throw.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

using namespace std::string_literals;

// Texts escaped or replaced in every way a document does it.
const std::vector<std::string> kAwkward = {
    "plain",
    "quote \" backslash \\ slash / nul \0 end"s,
    "\x01\x08\t\n\x0b\x0c\r\x1f\x7f",
    "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
    "lone \xff byte",
    "cut \xe2\x82",
    "overlong \xc0\xaf and surrogate \xed\xa0\x80",
    "past the last code point \xf4\x90\x80\x80 and \xf8\x88\x80\x80\x80",
    "continuation first \x80\xbf then \xc3",
    "",
};

// Builds a session, a system and a test report for each awkward text, 30 in all for the ten texts.
std::vector<Report> AwkwardReports() {
    std::vector<Report> reports;
    for (std::size_t i = 0; i < kAwkward.size(); ++i) {
        const std::string& text = kAwkward[i];
        // The neighbouring text, wrapping from the last to the first. Since the two differ, a
        // listing that swapped two fields would not match.
        const std::string& other = kAwkward[(i + 1) % kAwkward.size()];
        Report session;
        session.type = ReportKind::kSession;
        session.document = text;
        session.session_id = other;
        session.computer_id = text;
        session.application = other;
        Report system;
        system.type = ReportKind::kSystem;
        system.document = other;
        system.session_id = text;
        system.computer_id = other;
        // Fewer records each time, so a list shorter than the one before is listed whole.
        for (std::size_t g = i; g < kAwkward.size(); ++g) {
            system.records.push_back({text, other, kAwkward[g], "cid", text});
        }
        Report test;
        test.type = ReportKind::kTest;
        test.document = text;
        test.session_id = other;
        test.test_id = text;
        // "rec" comes before "min" and then again, and the text itself serves as a level name, so
        // keys need sorting, merging and escaping as well as values.
        test.summary = {
            {"rec", text, other}, {"min", other, text}, {"rec", "again", "last"}, {text, "1", "2"}};
        // The three items differ in their levels: the first names them out of order, the second
        // has none, and the third names one twice.
        test.items = {
            {text, other, text, {{"opt", text, other, text, other}, {"min", "a", "b", "c", "d"}}},
            {other, text, other, {}},
            {"71063",
             "ram.size",
             text,
             {{text, other, "1", "2", "3"}, {text, "twice", "4", "5", "6"}}}};
        // Keeps one, two or three items in turn: i = 0 leaves the first alone, i = 2 leaves all
        // three, i = 3 starts over with one.
        test.items.resize(1 + i % 3);
        reports.insert(reports.end(), {session, system, test});
    }
    return reports;
}

TEST(ReportListingTest, EachLineIsTheBytesOfTheReportAsADocument) {
    kvo::testing::TempDir dir;
    SqliteStorage storage(dir.path() / "service.db");
    const std::vector<Report> reports = AwkwardReports();
    std::string expected;
    for (const Report& report : reports) {
        // The expected line is built from the report in memory while the listing reads the stored
        // one, so the storage must also keep each text's bytes, the NUL included.
        StoredReport stored{.id = storage.AddReport(report), .received = {}, .report = report};
        // The time of receipt is set by the storage, so it is read back; this relies on Reports()
        // giving the newest report last.
        stored.received = storage.Reports().back().received;
        expected += DocumentLine(stored);
    }
    std::ostringstream listed;
    // Three reports for each text, so 30 lines are counted.
    EXPECT_EQ(ReportListing::Print(storage, {}, listed), 3 * kAwkward.size());
    // One comparison of the whole text also checks that reports are listed in the order they were
    // added.
    EXPECT_EQ(listed.str(), expected);
}

}  // namespace
}  // namespace kvo::service
