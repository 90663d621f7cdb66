/*
 * Reads flag and value pairs into a PruneRequest and throws on the first word that doesn't fit.
 * The age becomes a moment by counting back from the caller's now, so no clock is read here. The
 * age is required and the type optional; a repeated flag keeps its last value.
 */
#include "prune_command.h"

#include <charconv>
#include <stdexcept>

namespace kvo::service {

bool PruneCommand::IsFlag(std::string_view word) {
    return word == "--older-than" || word == "--type";
}

PruneRequest PruneCommand::Parse(const std::vector<std::string>& words,
                                 std::chrono::system_clock::time_point now) {
    PruneRequest request;
    bool has_age = false;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (!IsFlag(word)) {
            throw std::invalid_argument("prune does not take \"" + word + "\"");
        }
        if (i + 1 >= words.size()) {
            throw std::invalid_argument("prune " + word + " needs a value");
        }
        // Steps onto the value, so the loop's own increment lands on the next flag.
        const std::string& value = words[++i];
        if (word == "--type") {
            request.type = ReportKindOfLetter(value);
            if (!request.type) {
                throw std::invalid_argument("prune --type takes s, i or t, not \"" + value + "\"");
            }
            continue;
        }
        unsigned days = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), days);
        // end must reach the last character: "30" gives 30, while "30d" stops at the d, and "" or
        // "-3" yields an error.
        if (error != std::errc() || end != value.data() + value.size() || days > 365000) {
            throw std::invalid_argument("prune --older-than needs a number of days, not \"" +
                                        value + "\"");
        }
        request.before = now - std::chrono::days(days);
        has_age = true;
    }
    if (!has_age) {
        throw std::invalid_argument("prune needs --older-than DAYS");
    }
    return request;
}

}  // namespace kvo::service
