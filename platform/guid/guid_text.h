// The braced registry text form of a GUID as a byte string, for code that keeps its text in
// std::string: GuidToString renders "{6F9619FF-8B86-D011-B42D-00C04FC964FF}", GuidFromString
// reads it back (digits in either case).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/windef.h"

namespace platform::guid {

std::string GuidToString(const GUID& guid);

// std::nullopt unless the text is exactly one braced GUID.
std::optional<GUID> GuidFromString(std::string_view text);

}  // namespace platform::guid
