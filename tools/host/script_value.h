// Script values at the control's IDispatch boundary: a page's JSON argument becomes the VARIANT a
// browser would pass (text, 32-bit integer, other number, boolean, null), and the control's
// answer becomes JSON again. kvo script and kvo-bridge share these conversions.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "control_host.h"

namespace kvo::tool {

class ScriptValueError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Throws ScriptValueError for a list or an object, which a page cannot pass to the control.
Variant ScriptArgument(const nlohmann::json& value);

// A text answer as UTF-8 text (a null BSTR as ""), a long as a number, anything else as null.
nlohmann::json ScriptResult(const VARIANT& result);

}  // namespace kvo::tool
