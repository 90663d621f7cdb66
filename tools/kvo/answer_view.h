// The control's answers for a person, as kvo show, kvo system and kvo test print them: the
// machine's description as a table, a test's outcome as a verdict line, per level and per item,
// other answers as they are; or one call as a line of strict JSON for scripts.
//     ShowAnswer(std::cout, "{'group':[...]}");              // "This machine (21 values):", a
//     table ShowJson(std::cout, {{"hr", 0}, {"result", answer}});  //
//     {"hr":0,"result":{"group":[...]}}
#pragma once

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace kvo::tool {

void ShowAnswer(std::ostream& out, const std::string& answer);
// A call as kvo script prints it; a failed call also names its HRESULT as "error".
void ShowJson(std::ostream& out, const nlohmann::json& call);
// One answer of a call that succeeded, for a person or as JSON.
void ShowOn(std::ostream& out, const std::string& answer, bool as_json);

}  // namespace kvo::tool
