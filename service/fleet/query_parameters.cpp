/*
 * Splits a URL query at "&" and at the first "=" of each pair, and only then decodes names and
 * values, so an encoded "%26" stays inside its value. The constructor does all the parsing into a
 * multimap; the readers look up decoded names there.
 */
#include "query_parameters.h"

#include <charconv>
#include <stdexcept>

namespace kvo::service {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

// One pass, so decoded text is not decoded again: "%2541" gives "%41". A "%" without two hex
// digits after it stays as it is.
std::string QueryParameters::Decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
                   HexDigit(text[i + 2]) >= 0) {
            // "%41" is 4 * 16 + 1 = 65, the letter "A".
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

QueryParameters::QueryParameters(std::string_view query) {
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t equals = pair.find('=');
        // "a&&b=c=d" gives a with an empty value and b with "c=d"; the empty pair between is
        // skipped.
        if (!pair.empty()) {
            values_.emplace(Decode(pair.substr(0, equals)), equals == std::string_view::npos
                                                                ? std::string()
                                                                : Decode(pair.substr(equals + 1)));
        }
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
}

std::string QueryParameters::Get(const std::string& name, const std::string& fallback) const {
    const auto found = values_.find(name);
    return found == values_.end() ? fallback : found->second;
}

std::size_t QueryParameters::Count(const std::string& name, std::size_t fallback,
                                   std::size_t most) const {
    const auto found = values_.find(name);
    if (found == values_.end()) {
        return fallback;
    }
    const std::string& text = found->second;
    std::size_t value = 0;
    // from_chars takes no leading space or sign here and reports overflow; the end check refuses
    // "12x". A parameter that is present but empty throws too.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > most) {
        throw std::invalid_argument(name + " must be a whole number from 1 to " +
                                    std::to_string(most));
    }
    return value;
}

}  // namespace kvo::service
