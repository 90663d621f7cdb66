/*
 * Turns one answer of the control into text for a person or into a line of JSON. ShowAnswer picks
 * the layout by the answer's opening characters, has AnswerJson parse it and passes the document
 * to ShowSystem or ShowTest; text with another opening is printed untouched. The layouts read
 * members through Text, which makes a missing one blank, and trim long cells through Cell. ShowOn
 * is the switch between ShowAnswer and ShowJson. Nothing is kept between calls: the stream and the
 * parsed document are passed down as arguments.
 */
#include "answer_view.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include "answer_json.h"
#include "hresult_text.h"
#include "test_verdict.h"
#include "value_format.h"

namespace kvo::tool {

namespace {

using Row = std::vector<std::string>;

// The limit counts bytes and includes the three dots of a shortened cell.
constexpr std::size_t kMaxCell = 60;

// Line breaks become spaces first, since a break inside a cell would split its table row. A text
// of 60 bytes stays whole; one of 61 becomes its first 57 bytes and "...".
std::string Cell(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return text.size() > kMaxCell ? text.substr(0, kMaxCell - 3) + "..." : text;
}

// Every row needs at least as many cells as the header, because the width pass reads row[i]
// without a check. A column is as wide as its longest cell, header included.
void PrintTable(std::ostream& out, const Row& header, const std::vector<Row>& rows) {
    std::vector<std::size_t> widths(header.size());
    for (std::size_t i = 0; i < header.size(); ++i) {
        widths[i] = header[i].size();
        for (const Row& row : rows) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    auto print = [&](const Row& row) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Cells are padded to the column's width plus two, except the last: in a column 5
            // wide, "min" gets 4 spaces.
            line +=
                row[i] + std::string(i + 1 < row.size() ? widths[i] - row[i].size() + 2 : 0, ' ');
        }
        // Empty last cells would leave blanks at the end of the line. For a line of blanks only,
        // the search gives npos, which plus 1 wraps to 0, so the whole line is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        out << "  " << line << "\n";
    };
    print(header);
    for (const Row& row : rows) {
        print(row);
    }
}

// A number or null counts as missing too and gives an empty text, so callers need no check of
// their own before printing.
std::string Text(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

constexpr const char* kNotDetected = "not detected";

// The name goes along because ValueText formats by name and value. The emptiness test is on the
// formatted text, not on the raw value.
std::string Shown(const std::string& name, const std::string& value) {
    const std::string text = display::ValueText(name, value);
    return text.empty() ? kNotDetected : Cell(text);
}

// The document must have a "group" member: indexing a const JSON object with an absent key is
// undefined. ShowAnswer checks this before calling.
void ShowSystem(std::ostream& out, const nlohmann::json& description) {
    std::vector<Row> rows;
    for (const nlohmann::json& record : description["group"]) {
        const std::string name = Text(record, "name");
        rows.push_back({Cell(name), Text(record, "index"), Shown(name, Text(record, "value")),
                        Text(record, "score")});
    }
    out << "This machine (" << rows.size() << " values):\n";
    PrintTable(out, {"VALUE", "#", "DETECTED", "SCORE"}, rows);
}

// Each pair is the key in the answer and the label printed for it; the order here is the order of
// the printed rows.
constexpr const char* kLevels[][2] = {
    {"min", "minimum"}, {"rec", "recommended"}, {"opt", "optimal"}};

constexpr const char* kScoreNote =
    "An item scores 100 where it meets a level's requirement, how near it came (in percent)\n"
    "where it does not, and 0 where it cannot be judged; a level's score is the mean of its\n"
    "items' scores. A level is Unknown when none of its items failed but some could not be\n"
    "judged: a value not detected counts as unknown, not as failed.\n";

// One block per item: its name and the value found, then a row per level it is tested at with
// the level's result, the item's score there and what the level requires.
void ShowItem(std::ostream& out, const nlohmann::json& item) {
    const std::string name = Text(item, "name");
    out << "  " << name << ": " << Shown(name, Text(item, "value")) << "\n";
    std::vector<Row> levels;
    for (const auto& [key, label] : kLevels) {
        // An item need not be tested at every level, so the level is looked up with find and gets
        // no row when absent.
        auto level = item["requirement"].find(key);
        if (level != item["requirement"].end()) {
            levels.push_back({label, Text(*level, "result"), Text(*level, "score"),
                              Cell(Text(*level, "description"))});
        }
    }
    for (const Row& row : levels) {
        // Fixed columns keep the items aligned with each other, which PrintTable, measuring one
        // table at a time, would not. Labels must stay within 13 characters, or the subtraction
        // wraps; "recommended" has 11 and gets 2 spaces. A result of 9 or more characters, or a
        // score of 5 or more, still gets one space.
        std::string line = "      " + row[0] + std::string(13 - row[0].size(), ' ') + row[1] +
                           std::string(row[1].size() < 9 ? 9 - row[1].size() : 1, ' ') + row[2] +
                           std::string(row[2].size() < 5 ? 5 - row[2].size() : 1, ' ') + row[3];
        line.erase(line.find_last_not_of(' ') + 1);
        out << line << "\n";
    }
}

// Why the plug-in judged the summary as it did (a test it has no requirements for), once per
// distinct reason.
void ShowSummaryReasons(std::ostream& out, const nlohmann::json& test) {
    std::vector<std::string> reasons;
    for (const auto& [key, label] : kLevels) {
        // Unlike an item's requirement, the summary must hold all three levels, since it is
        // indexed without a lookup.
        std::string reason = Text(test["summary"][key], "analysis");
        if (!reason.empty() && std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) {
            reasons.push_back(reason);
        }
    }
    for (const std::string& reason : reasons) {
        out << "  Why: " << reason << "\n";
    }
}

void ShowTest(std::ostream& out, const nlohmann::json& outcome) {
    for (const nlohmann::json& entry : outcome["tests"]) {
        const nlohmann::json& test = entry["test"];
        out << TestVerdict(test) << "\n";
        if (std::string description = Text(test, "description"); !description.empty()) {
            out << "  " << description << "\n";
        }
        std::vector<Row> levels;
        for (const auto& [key, label] : kLevels) {
            const nlohmann::json& summary = test["summary"][key];
            levels.push_back({label, Text(summary, "result"), Text(summary, "score")});
        }
        PrintTable(out, {"LEVEL", "RESULT", "SCORE"}, levels);
        ShowSummaryReasons(out, test);
        out << "\nItems (per level: result, item score, requirement):\n";
        for (const nlohmann::json& item : test["system"]["items"]) {
            ShowItem(out, item);
        }
        out << "\n" << kScoreNote;
    }
}

}  // namespace

void ShowAnswer(std::ostream& out, const std::string& answer) {
    // The test is on the exact opening, so a literal with other quotes or a leading space is
    // printed as plain text. A literal that passes but does not parse throws out of AnswerJson
    // before anything is written.
    if (answer.starts_with("{'group'") || answer.starts_with("{'tests'")) {
        nlohmann::json parsed = AnswerJson(answer);
        if (parsed.contains("group")) {
            ShowSystem(out, parsed);
        } else {
            ShowTest(out, parsed);
        }
    } else {
        out << answer << "\n";
    }
}

// One strict JSON object per call, {"hr": ..., "result": ...}, the result converted.
void ShowJson(std::ostream& out, const nlohmann::json& call) {
    // "result" must be present, while "hr" may be absent and is then shown as null.
    const nlohmann::json& result = call["result"];
    const nlohmann::json hr = call.contains("hr") ? call["hr"] : nlohmann::json();
    nlohmann::json shown = {
        {"hr", hr},
        {"result", result.is_string() ? AnswerJson(result.get<std::string>()) : result}};
    // Success codes other than 0, such as 1, add no "error" member either.
    if (hr.is_number_integer() && FAILED(hr.get<HRESULT>())) {
        shown["error"] = HresultText(hr.get<HRESULT>());
    }
    // An indent of -1 keeps the object on one line. With the replace handler, bytes that are not
    // valid UTF-8 become the replacement character; the default handler would throw.
    out << shown.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

}  // namespace kvo::tool

namespace kvo::tool {

void ShowOn(std::ostream& out, const std::string& answer, bool as_json) {
    if (as_json) {
        ShowJson(out, {{"hr", 0}, {"result", answer}});
    } else {
        ShowAnswer(out, answer);
    }
}

}  // namespace kvo::tool
