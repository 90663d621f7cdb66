// Text across the COM boundary: a BSTR argument becomes a byte string in a code page (up to its
// first NUL character; a null BSTR is empty text), and an answer becomes a new BSTR that the
// caller owns (up to its first NUL byte; empty text gives a zero-length BSTR, never a null one).
#pragma once

#include <string>

#include "com/oaidl.h"

namespace kvo {

class BstrText {
  public:
    static std::string ToText(BSTR text, UINT codePage);
    static BSTR FromText(const std::string& text, UINT codePage);
};

}  // namespace kvo
