// Small text helpers shared by the sources: trimming, line splitting, key/value files, numbers
// and version texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvo::detection {

std::string_view Trim(std::string_view text);
// Trims and folds every run of blanks into one space.
std::string CollapseBlanks(std::string_view text);
std::vector<std::string_view> SplitLines(std::string_view text);
// The value of "KEY=value" (os-release style, quotes removed) or "key : value" (cpuinfo style)
// lines: the first line whose key matches.
std::string FindAssignment(std::string_view text, std::string_view key);
std::string FindColonField(std::string_view text, std::string_view key);
// A whole decimal (or, with base 16, hex with an optional "0x") number, blanks around allowed.
std::optional<std::uint64_t> ParseNumber(std::string_view text, int base = 10);
// The dotted number a version text starts with, after an optional "EPOCH:" ("1:115.5.0esr-1"
// gives "115.5.0"); empty when it starts otherwise.
std::string LeadingVersion(std::string_view text);
// The first dotted number with at least one dot anywhere in the text ("k6.1.0-13" gives
// "6.1.0"); empty when there is none.
std::string FirstDottedVersion(std::string_view text);
// Piece-wise numeric order of two dotted versions.
bool VersionLess(std::string_view a, std::string_view b);
// Orders names with their digit runs compared as numbers.
bool NaturalLess(const std::string& a, const std::string& b);
std::string Lower(std::string_view text);
bool ContainsNoCase(std::string_view text, std::string_view part);
// Four lower-case hex digits.
std::string Hex4(std::uint64_t value);
const char* Bool(bool value);

}  // namespace kvo::detection
