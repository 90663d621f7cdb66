// The control's answers as strict JSON for scripts: a script object literal in single-quote
// notation becomes the JSON it denotes, an XML document its JSON shape, any other text stays a
// JSON string. Throws ScriptObjectError for a literal that does not parse.
//     AnswerJson("{'group':[]}") == {"group": []}
//     AnswerJson("<a k=\"1\"><b>x</b><b>y</b></a>") == {"a": {"@k": "1", "b": ["x", "y"]}}
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kvo::tool {

bool IsScriptObject(const std::string& answer);

// Attributes become "@name" members, child elements members by name (an array when a name
// repeats), an element's own text "#text", or the element itself when it holds text only.
nlohmann::json AnswerJson(const std::string& answer);

}  // namespace kvo::tool
