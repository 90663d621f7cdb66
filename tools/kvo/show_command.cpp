// kvo show: prints the answers of a page script (the JSON lines of kvo script) for a person: the
// machine's description as a table, a test's outcome per level and per item, other answers as
// they are.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command.h"
#include "script_object.h"

namespace kvo::tool {

namespace {

using Row = std::vector<std::string>;

constexpr std::size_t kMaxCell = 60;

std::string Cell(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return text.size() > kMaxCell ? text.substr(0, kMaxCell - 3) + "..." : text;
}

void PrintTable(const Row& header, const std::vector<Row>& rows) {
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
            line +=
                row[i] + std::string(i + 1 < row.size() ? widths[i] - row[i].size() + 2 : 0, ' ');
        }
        line.erase(line.find_last_not_of(' ') + 1);
        std::cout << "  " << line << "\n";
    };
    print(header);
    for (const Row& row : rows) {
        print(row);
    }
}

std::string Text(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

void ShowSystem(const nlohmann::json& description) {
    std::vector<Row> rows;
    for (const nlohmann::json& record : description["group"]) {
        rows.push_back({Cell(Text(record, "name")), Text(record, "index"),
                        Cell(Text(record, "value")), Text(record, "score")});
    }
    std::cout << "This machine (" << rows.size() << " values):\n";
    PrintTable({"VALUE", "#", "DETECTED", "SCORE"}, rows);
}

constexpr const char* kLevels[][2] = {
    {"min", "minimum"}, {"rec", "recommended"}, {"opt", "optimal"}};

// One block per item: its name and the value found, then a row per level it is tested at.
void ShowItem(const nlohmann::json& item) {
    std::string found = Text(item, "value");
    std::cout << "  " << Text(item, "name") << " = "
              << (found.empty() ? "(not found)" : Cell(found)) << "\n";
    std::vector<Row> levels;
    for (const auto& [key, label] : kLevels) {
        auto level = item["requirement"].find(key);
        if (level != item["requirement"].end()) {
            levels.push_back({label, Text(*level, "result"), Cell(Text(*level, "description"))});
        }
    }
    for (const Row& row : levels) {
        std::cout << "      " << row[0] << std::string(13 - row[0].size(), ' ') << row[1]
                  << std::string(row[1].size() < 9 ? 9 - row[1].size() : 1, ' ') << row[2] << "\n";
    }
}

// Why the plug-in judged the summary as it did (a test it has no requirements for), once per
// distinct reason.
void ShowSummaryReasons(const nlohmann::json& test) {
    std::vector<std::string> reasons;
    for (const auto& [key, label] : kLevels) {
        std::string reason = Text(test["summary"][key], "analysis");
        if (!reason.empty() && std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) {
            reasons.push_back(reason);
        }
    }
    for (const std::string& reason : reasons) {
        std::cout << "  Why: " << reason << "\n";
    }
}

void ShowTest(const nlohmann::json& outcome) {
    for (const nlohmann::json& entry : outcome["tests"]) {
        const nlohmann::json& test = entry["test"];
        std::cout << "Test " << Text(test, "id") << ": " << Text(test, "description") << "\n";
        std::vector<Row> levels;
        for (const auto& [key, label] : kLevels) {
            const nlohmann::json& summary = test["summary"][key];
            levels.push_back({label, Text(summary, "result"), Text(summary, "score")});
        }
        PrintTable({"LEVEL", "RESULT", "SCORE"}, levels);
        ShowSummaryReasons(test);
        std::cout << "\nItems:\n";
        for (const nlohmann::json& item : test["system"]["items"]) {
            ShowItem(item);
        }
    }
}

void ShowAnswer(const std::string& answer) {
    if (answer.starts_with("{'group'") || answer.starts_with("{'tests'")) {
        nlohmann::json parsed = ParseScriptObject(answer);
        if (parsed.contains("group")) {
            ShowSystem(parsed);
        } else {
            ShowTest(parsed);
        }
    } else {
        std::cout << answer << "\n";
    }
}

int Show(std::istream& in) {
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        nlohmann::json call = nlohmann::json::parse(line, nullptr, false);
        if (call.is_discarded() || !call.is_object() || !call.contains("result")) {
            std::cerr << "kvo show: line " << number << " is no answer of kvo script\n";
            return 1;
        }
        const nlohmann::json& result = call["result"];
        ShowAnswer(result.is_string() ? result.get<std::string>() : result.dump());
        std::cout << "\n";
    }
    return 0;
}

int Run(const Arguments& args, const Options& /*options*/) {
    if (args.size() > 1) {
        throw UsageError("takes at most one file of answers");
    }
    if (args.empty()) {
        return Show(std::cin);
    }
    std::ifstream file(args[0]);
    if (!file) {
        std::cerr << "kvo show: cannot read " << args[0] << "\n";
        return 1;
    }
    return Show(file);
}

const CommandRegistration kRegistration({
    "show",
    "show [FILE]",
    "print the answers of kvo script (standard input without FILE) as tables",
    Run,
});

}  // namespace

}  // namespace kvo::tool
