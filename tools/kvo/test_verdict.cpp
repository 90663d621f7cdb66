/*
 * Builds the one-line verdict of a test by sorting its levels into met, failed and unknown and
 * wording each group in turn. TestVerdict reads the result of each level from the summary, and
 * Join turns the groups into phrases. For unknown levels, UnknownPart also goes back to the items,
 * to say how many values were not detected. The table of levels fixes the order in which they are
 * named.
 */
#include "test_verdict.h"

#include <set>
#include <vector>

namespace kvo::tool {

namespace {

struct Level {
    const char* key;
    const char* name;    // "optimal unknown"
    const char* phrase;  // "meets the optimal level"
};

constexpr Level kLevels[] = {
    {"min", "minimum", "the minimum"},
    {"rec", "recommended", "the recommended level"},
    {"opt", "optimal", "the optimal level"},
};

// Missing keys and values that are no strings both read as empty, which the callers take as "no
// result" or "no value".
std::string Text(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

// Puts commas between the words and `last` before the final one: a, b, c with " and " gives "a, b
// and c". A single word comes out alone and an empty list gives an empty text.
std::string Join(const std::vector<std::string>& words, const std::string& last) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        out += (i == 0 ? "" : (i + 1 == words.size() ? last : ", ")) + words[i];
    }
    return out;
}

// Items judged Unknown at one of the levels because no value was found for them.
std::size_t NotDetected(const nlohmann::json& test, const std::vector<const Level*>& unknown) {
    // A set, so that an item unknown at two levels counts once. The key joins id and name, so
    // items that share only one of them stay apart.
    std::set<std::string> items;
    const nlohmann::json& list = test["system"]["items"];
    // An items value that is no array is walked as an empty one.
    for (const nlohmann::json& item : list.is_array() ? list : nlohmann::json::array()) {
        if (!Text(item, "value").empty() || !item.contains("requirement")) {
            continue;
        }
        for (const Level* level : unknown) {
            auto judged = item["requirement"].find(level->key);
            if (judged != item["requirement"].end() && Text(*judged, "result") == "Unknown") {
                items.insert(Text(item, "id") + "." + Text(item, "name"));
            }
        }
    }
    return items.size();
}

std::string UnknownPart(const nlohmann::json& test, const std::vector<const Level*>& unknown) {
    std::vector<std::string> names;
    for (const Level* level : unknown) {
        names.emplace_back(level->name);
    }
    std::string part = Join(names, " and ") + " unknown";
    // The count is left out when it is zero, as when the unknown items all have a value.
    if (std::size_t count = NotDetected(test, unknown); count > 0) {
        part +=
            " (" + std::to_string(count) + (count == 1 ? " value" : " values") + " not detected)";
    }
    return part;
}

}  // namespace

std::string TestVerdict(const nlohmann::json& test) {
    std::vector<std::string> met;
    std::vector<std::string> failed;
    // These point into kLevels, which lasts as long as the program.
    std::vector<const Level*> unknown;
    const nlohmann::json& summary = test.contains("summary") ? test["summary"] : nlohmann::json();
    for (const Level& level : kLevels) {
        const std::string result = summary.is_object() && summary.contains(level.key)
                                       ? Text(summary[level.key], "result")
                                       : "";
        // Any other result, an empty one included, puts the level in no group, so the verdict
        // doesn't mention it.
        if (result == "Pass") {
            met.emplace_back(level.phrase);
        } else if (result == "Fail") {
            failed.emplace_back(level.phrase);
        } else if (result == "Unknown") {
            unknown.push_back(&level);
        }
    }
    std::string judged;
    if (met.size() == std::size(kLevels)) {
        judged = "meets every level";
    } else if (!met.empty()) {
        judged = "meets " + Join(met, " and ");
    }
    if (!failed.empty()) {
        // The wording depends on whether something was met before it: "meets the minimum, not the
        // recommended level" against "does not meet the minimum or the recommended level".
        judged +=
            met.empty() ? "does not meet " + Join(failed, " or ") : ", not " + Join(failed, " or ");
    }
    if (!unknown.empty()) {
        // The semicolon is needed only after a met or failed part; with neither, the unknown part
        // opens the verdict.
        judged += (judged.empty() ? "" : "; ") + UnknownPart(test, unknown);
    }
    return Text(test, "id") + ": " + (judged.empty() ? "no level was judged" : judged);
}

}  // namespace kvo::tool
