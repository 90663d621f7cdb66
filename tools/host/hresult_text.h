// HRESULTs as people look them up: the Windows name and the hex value, e.g.
// "DISP_E_BADPARAMCOUNT 0x8002000E"; a code without a known name prints as its hex value.
#pragma once

#include <cstddef>
#include <string>

#include "base/winerror.h"

namespace kvo::tool {

std::string HresultText(HRESULT hr);

// A failed call's HRESULT in parentheses, with what the code says of the call where it says
// something plain: "(DISP_E_BADPARAMCOUNT 0x8002000E): its argument is missing" for a call made
// without arguments.
std::string CallFailureText(HRESULT hr, std::size_t arguments);

}  // namespace kvo::tool
