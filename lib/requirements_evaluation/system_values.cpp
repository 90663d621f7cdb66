/*
 * Scans the groups document for records and files each one under its unescaped id, where Find
 * looks it up. Read finds the bounds of a record, Element cuts the fields out of it by tag and
 * Unescape decodes the text. This is substring search, not XML parsing, so order and spelling of
 * the markup matter. Instances of the same id gather in one vector in the order they were added.
 */
#include "system_values.h"

#include <cstdlib>
#include <string_view>

namespace kvo::analysis {

namespace {

// Decodes the five named entities and numeric ones; any other "&" stays as it is.
std::string Unescape(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    // The text is decoded in a single pass and the output is not looked at again, so "&amp;lt;"
    // becomes "&lt;" and not "<".
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool decoded = false;
        if (text[i] == '&') {
            for (const auto& [entity, c] : kNamed) {
                if (text.substr(i).starts_with(entity)) {
                    out += c;
                    // One less than the entity's length, because the loop's own increment supplies
                    // the last step.
                    i += entity.size() - 1;
                    decoded = true;
                    break;
                }
            }
            std::size_t semicolon = text.find(';', i);
            if (!decoded && text.substr(i).starts_with("&#") &&
                semicolon != std::string_view::npos && semicolon - i <= 10) {
                // The copy gives strtol a terminated string to stop at. For "&#x41;" digits is
                // "x41", the x is skipped and 41 in base 16 gives 65, the letter A.
                std::string digits(text.substr(i + 2, semicolon - i - 2));
                bool hex = !digits.empty() && (digits[0] == 'x' || digits[0] == 'X');
                char* end = nullptr;
                long code = std::strtol(digits.c_str() + (hex ? 1 : 0), &end, hex ? 16 : 10);
                // Codes from 1 to 127 fit one char and are decoded. Others, such as "&#233;", and
                // those with stray characters before the semicolon are copied through unchanged.
                if (end != nullptr && *end == '\0' && code > 0 && code < 0x80) {
                    out += static_cast<char>(code);
                    i = semicolon;
                    decoded = true;
                }
            }
        }
        if (!decoded) {
            out += text[i];
        }
    }
    return out;
}

// The text between <tag> and </tag> inside `record`; none when absent.
std::optional<std::string> Element(std::string_view record, std::string_view tag) {
    // Built by appending: GCC 12 sees a false overlap in "<" + string at -O3.
    std::string open(1, '<');
    open.append(tag).append(1, '>');
    std::string close("</");
    close.append(tag).append(1, '>');
    // The first opening tag and the first closing tag after it count. An empty element gives an
    // empty string, which differs from the nullopt of an absent one.
    std::size_t start = record.find(open);
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    start += open.size();
    std::size_t end = record.find(close, start);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return Unescape(record.substr(start, end - start));
}

}  // namespace

std::optional<SystemValues> SystemValues::Read(const char* document) {
    if (document == nullptr) {
        return std::nullopt;
    }
    std::string_view text(document);
    std::size_t groups = text.find("<groups>");
    if (groups == std::string_view::npos) {
        // An empty "<groups/>" yields values without any instance, whereas a text without either
        // form yields nullopt.
        groups = text.find("<groups/>");
        if (groups == std::string_view::npos) {
            return std::nullopt;
        }
    }
    SystemValues values;
    std::size_t start = groups;
    while ((start = text.find("<group id=", start)) != std::string_view::npos) {
        // Skips the 10 characters of "<group id=" so that start stands on the quote. Without a
        // quote there the search goes on from this point.
        start += 10;
        if (start >= text.size() || (text[start] != '\'' && text[start] != '"')) {
            continue;
        }
        char quote = text[start];
        std::size_t id_end = text.find(quote, start + 1);
        std::size_t end = text.find("</group>", start);
        // A record cut short ends the scan, and so does an id whose closing quote lies beyond the
        // record's end. The records read before it are kept.
        if (id_end == std::string_view::npos || end == std::string_view::npos || id_end > end) {
            break;
        }
        std::string id = Unescape(text.substr(start + 1, id_end - start - 1));
        std::string_view record = text.substr(id_end + 1, end - id_end - 1);
        SystemValue value;
        // atol gives 0 for text that is no number, the same as for an absent index.
        value.index = std::atol(Element(record, "index").value_or("0").c_str());
        value.score = Element(record, "score").value_or("");
        value.value = Element(record, "value").value_or("");
        values.Add(id, std::move(value));
        // Resuming at the closing tag is enough to move on, since "</group>" does not match the
        // searched "<group id=".
        start = end;
    }
    return values;
}

void SystemValues::Add(const std::string& id, SystemValue value) {
    values_[id].push_back(std::move(value));
}

const std::vector<SystemValue>& SystemValues::Find(const std::string& id) const {
    // Find returns a reference, so the empty result needs an object that outlives the call.
    // Looking up with find instead of operator[] also avoids creating an entry for an unknown id.
    static const std::vector<SystemValue> kNone;
    auto found = values_.find(id);
    return found == values_.end() ? kNone : found->second;
}

}  // namespace kvo::analysis
