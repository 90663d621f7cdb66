/*
 * Turns the body of a label request into a FleetLabel, or throws std::invalid_argument with a
 * message naming the first rule broken. Parse checks the size before it parses, then the shape and
 * the field names, and only then reads each field through TextField or Tags. Nothing is kept
 * between calls.
 */
#include "machine_label.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>

namespace kvo::service {

namespace {

using Json = nlohmann::json;

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "é" is the bytes C3 A9, of
// which only C3 counts, so it is one character.
std::size_t Characters(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Only spaces are cut, not tabs or line breaks; a text of nothing but spaces becomes empty.
std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string()
                                      : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The field's text; control characters are refused but where `lines` allows line breaks and tabs.
std::string TextField(const Json& label, const char* field, std::size_t most, bool lines) {
    // An absent field reads as an empty one, but a JSON null is not a string and is refused below.
    if (!label.contains(field)) {
        return {};
    }
    if (!label[field].is_string()) {
        throw std::invalid_argument(std::string(field) + " must be a string");
    }
    std::string text = label[field].get<std::string>();
    if (Characters(text) > most) {
        throw std::invalid_argument(std::string(field) + " holds more than " +
                                    std::to_string(most) + " characters");
    }
    // Bytes from 0x80 up pass, so letters outside ASCII are kept.
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool allowed = lines && (c == '\n' || c == '\r' || c == '\t');
        if ((byte < 0x20 || byte == 0x7F) && !allowed) {
            throw std::invalid_argument(std::string(field) + " holds a control character");
        }
    }
    return text;
}

std::vector<std::string> Tags(const Json& label) {
    if (!label.contains("tags")) {
        return {};
    }
    if (!label["tags"].is_array()) {
        throw std::invalid_argument("tags must be an array of strings");
    }
    std::vector<std::string> tags;
    for (const Json& entry : label["tags"]) {
        if (!entry.is_string()) {
            throw std::invalid_argument("tags must be an array of strings");
        }
        // Trimming comes before the check: " lab " is taken as "lab", while "my lab" is refused
        // for its inner space.
        const std::string tag = Trimmed(entry.get<std::string>());
        if (!MachineLabel::IsTag(tag)) {
            throw std::invalid_argument("a tag is 1 to " +
                                        std::to_string(MachineLabel::kMostTagCharacters) +
                                        " of A-Z a-z 0-9 - _ . : /, not \"" + tag + "\"");
        }
        // The first spelling wins: "Lab" followed by "lab" leaves "Lab".
        if (std::none_of(tags.begin(), tags.end(),
                         [&](const std::string& kept) { return Lower(kept) == Lower(tag); })) {
            tags.push_back(tag);
        }
    }
    // The limit applies after repeats are dropped, so 25 entries of which 5 are repeats still
    // pass.
    if (tags.size() > MachineLabel::kMostTags) {
        throw std::invalid_argument("a label has at most " +
                                    std::to_string(MachineLabel::kMostTags) + " tags");
    }
    return tags;
}

}  // namespace

bool MachineLabel::IsTag(std::string_view tag) {
    // Bytes can stand for characters here because every character allowed is a single byte.
    return !tag.empty() && tag.size() <= kMostTagCharacters &&
           std::all_of(tag.begin(), tag.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) ||
                      std::string_view("-_.:/").find(c) != std::string_view::npos;
           });
}

FleetLabel MachineLabel::Parse(std::string_view body) {
    if (body.size() > kMostBodyBytes) {
        throw std::invalid_argument("the label is larger than " + std::to_string(kMostBodyBytes) +
                                    " bytes");
    }
    // The `false` turns off the parser's exceptions; bad JSON gives a discarded value instead, so
    // callers meet one exception type.
    const Json label = Json::parse(body, nullptr, false);
    if (label.is_discarded() || !label.is_object()) {
        throw std::invalid_argument(
            "the label must be a JSON object of name, notes and tags, in UTF-8");
    }
    // An unknown field is an error, so a misspelt "note" is reported and not silently lost.
    for (const auto& [field, value] : label.items()) {
        if (field != "name" && field != "notes" && field != "tags") {
            throw std::invalid_argument("a label has name, notes and tags, not " + field);
        }
    }
    FleetLabel parsed;
    // The length is checked before trimming, so outer spaces count towards the 100 characters.
    parsed.name = Trimmed(TextField(label, "name", kMostNameCharacters, false));
    parsed.notes = TextField(label, "notes", kMostNotesCharacters, true);
    parsed.tags = Tags(label);
    return parsed;
}

}  // namespace kvo::service
