// Reads the control's answers that are script object literals in single-quote notation, such as
// {'group':[{'id':'71264','value':'true'}]}, into JSON values, without evaluating them.
#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace kvo::tool {

class ScriptObjectError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Objects, lists and texts; a backslash escapes the next character (\r \n \t as control
// characters). Throws ScriptObjectError for anything else.
nlohmann::json ParseScriptObject(const std::string& text);

}  // namespace kvo::tool
