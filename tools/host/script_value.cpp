/*
 * Converts in both directions, but not symmetrically: arguments may be numbers of either kind,
 * booleans or null, while results other than text and VT_I4 collapse to null.
 */
#include "script_value.h"

#include <cstdint>
#include <limits>

#include "com/wide_text.h"

namespace kvo::tool {

Variant ScriptArgument(const nlohmann::json& value) {
    if (value.is_string()) {
        return Variant::Text(platform::com::WideFromUtf8(value.get<std::string>()));
    }
    Variant v;
    VARIANT& raw = v.Get();
    // Integers outside the 32-bit range fall through to the next case: 2147483647 is passed as
    // VT_I4, 2147483648 as a VT_R8 double.
    if (value.is_number_integer() && value >= std::numeric_limits<std::int32_t>::min() &&
        value <= std::numeric_limits<std::int32_t>::max()) {
        raw.vt = VT_I4;
        raw.lVal = value.get<std::int32_t>();
    } else if (value.is_number()) {
        raw.vt = VT_R8;
        raw.dblVal = value.get<double>();
    } else if (value.is_boolean()) {
        raw.vt = VT_BOOL;
        // VARIANT_TRUE is -1, not 1, so the bool cannot simply be assigned.
        raw.boolVal = value.get<bool>() ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (value.is_null()) {
        raw.vt = VT_NULL;
    } else {
        throw ScriptValueError("an argument is neither text, number, boolean nor null");
    }
    return v;
}

nlohmann::json ScriptResult(const VARIANT& result) {
    switch (result.vt) {
        // The BSTR is only read here; the holder of the VARIANT still frees it.
        case VT_BSTR:
            return platform::com::Utf8FromBstr(result.bstrVal);
        case VT_I4:
            return result.lVal;
        default:
            return nullptr;
    }
}

}  // namespace kvo::tool
