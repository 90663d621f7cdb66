// The one line that opens a test's outcome in kvo show, from its summary and items, e.g.
// "3d-game: meets the minimum, not the recommended level; optimal unknown (2 values not
// detected)". A level without a result (the test sets no requirement there) is left out.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kvo::tool {

// `test` is the 'test' object of a test answer: id, summary, system.items.
std::string TestVerdict(const nlohmann::json& test);

}  // namespace kvo::tool
