/*
 * Parses filter words into a ReportQuery and prints the reports that storage hands back for it.
 * ParseQuery checks each option's name, then has SinceTime, Type or Limit check its value, and
 * throws at the first bad one; a computer id is taken as it is. Print lets the writer append lines
 * to one buffer and empties it to the stream each time it reaches the flush size.
 */
#include "report_listing.h"

#include <charconv>
#include <stdexcept>

#include "report_line_writer.h"

namespace kvo::service {

namespace {

// The last branch of ParseQuery takes whatever is left as --limit, so a filter added here needs a
// branch of its own there.
constexpr const char* kFilters[] = {"--since", "--computer", "--type", "--limit"};

// ISO 8601 in UTC as far as the caller cares to write it: 2026-12-24, 2026-12-24T08:00,
// 2026-12-24T08:00:00Z, 2026-12-24 08:00:00.5. Returned in the stored form's prefix (T, no Z),
// so a text comparison with the stored times orders them.
std::string SinceTime(std::string text) {
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) {
        text.pop_back();
    }
    if (text.size() > 10 && text[10] == ' ') {
        text[10] = 'T';
    }
    // Digit positions of YYYY-MM-DDTHH:MM:SS; a fraction may follow the seconds.
    const std::string shape = "dddd-dd-ddTdd:dd:dd";
    // Lengths 10, 16 and 19 end after the day, the minutes and the seconds; "2026-12-24T08" has 13
    // characters and is refused.
    const bool cut_at_field = text.size() == 10 || text.size() == 16 || text.size() >= 19;
    bool fits = text.size() >= 10 && cut_at_field;
    for (std::size_t i = 0; fits && i < text.size(); ++i) {
        // Past the shape's 19 characters, position 19 must be a point and later ones digits, as in
        // "08:00:00.5".
        const char want = i < shape.size() ? shape[i] : (i == shape.size() ? '.' : 'd');
        fits = want == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == want;
    }
    if (!fits) {
        throw std::invalid_argument(
            "--since needs a UTC time such as 2026-12-24 or "
            "2026-12-24T08:00:00Z, not \"" +
            text + "\"");
    }
    // A text sorts before longer ones that begin with it, so a bare date sorts ahead of the times
    // of that day.
    return text;
}

std::size_t Limit(const std::string& text) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters fail as well: "10x" stops at the x, short of the end.
    if (error != std::errc() || end != text.data() + text.size() || value == 0) {
        throw std::invalid_argument("--limit needs a positive number, not \"" + text + "\"");
    }
    return value;
}

ReportKind Type(const std::string& text) {
    const std::optional<ReportKind> kind = ReportKindOfLetter(text);
    if (!kind) {
        throw std::invalid_argument("--type takes s (sessions), i (systems) or t (tests), not \"" +
                                    text + "\"");
    }
    return *kind;
}

}  // namespace

bool ReportListing::IsFilter(const std::string& option) {
    for (const char* filter : kFilters) {
        if (option == filter) {
            return true;
        }
    }
    return false;
}

ReportQuery ReportListing::ParseQuery(const std::vector<std::string>& words) {
    ReportQuery query;
    for (std::size_t i = 1; i < words.size(); i += 2) {
        const std::string& option = words[i];
        if (!IsFilter(option)) {
            throw std::invalid_argument(
                "reports takes --since, --computer, --type and --limit, "
                "not \"" +
                option + "\"");
        }
        if (i + 1 >= words.size()) {
            throw std::invalid_argument(option + " needs a value");
        }
        const std::string& value = words[i + 1];
        if (option == "--since") {
            query.since = SinceTime(value);
        } else if (option == "--computer") {
            query.computer_id = value;
        } else if (option == "--type") {
            query.type = Type(value);
        } else {
            query.limit = Limit(value);
        }
    }
    return query;
}

std::size_t ReportListing::Print(Storage& storage, const ReportQuery& query, std::ostream& out) {
    std::string buffer;
    // Writing starts at 65536 bytes, so twice that leaves room for the line that crosses the mark;
    // only a very long one makes the buffer grow.
    buffer.reserve(2 * kFlushBytes);
    ReportLineWriter writer(buffer);
    std::size_t count = 0;
    storage.ForEachReport(query, [&](const StoredReport& stored) {
        writer.Write(stored);
        buffer.push_back('\n');
        if (buffer.size() >= kFlushBytes) {
            out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            buffer.clear();
        }
        ++count;
    });
    // Writes the lines left over since the last full block.
    out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    out.flush();
    return count;
}

}  // namespace kvo::service
