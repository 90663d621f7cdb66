// The ids of the tests a service holds, from the public list it serves beside its demo page
// (/demo/tests.json, the list the page offers), sorted; none when the list cannot be had.
//     KnownTests("127.0.0.1:8640") == {"3d-game", "office-suite", "photo-editor"}
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kvo::tool {

std::optional<std::vector<std::string>> KnownTests(const std::string& host);

}  // namespace kvo::tool
