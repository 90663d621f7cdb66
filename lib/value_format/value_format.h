// Detected values as a person reads them, from the value vocabulary: a number with its unit
// ("24102 MB", "2596 MHz", disk space in GB), "yes"/"no" for facts, hashed identifiers marked.
//     ValueText("ram.size", "24102") == "24102 MB"
// kvo show prints these; the demo page gets the same rules as DisplayRules().
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kvo::display {

// The text shown for a value found; an empty value stays empty (the caller says "not detected").
std::string ValueText(std::string_view full_name, std::string_view value);

// A value's text as a number; none when the whole text is not one.
std::optional<double> Number(std::string_view text);

// The values the detection plug-in reports as salted hashes, never as the identifier itself.
bool IsHashed(std::string_view full_name);

// {"ram.size": {"unit": "MB"}, "os.64bit": {"flag": true}, "config.ip": {"hashed": true}, ...}:
// for each value with a display rule, what ValueText applies, so the page formats alike.
nlohmann::json DisplayRules();

}  // namespace kvo::display
