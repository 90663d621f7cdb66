// HRESULTs as people look them up: the Windows name and the hex value, e.g.
// "DISP_E_BADPARAMCOUNT 0x8002000E"; a code without a known name prints as its hex value.
#pragma once

#include <string>

#include "base/winerror.h"

namespace kvo::tool {

std::string HresultText(HRESULT hr);

}  // namespace kvo::tool
