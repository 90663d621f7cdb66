// UTF-16 text of the COM boundary to and from the UTF-8 byte strings the layer keeps in the
// registry and in type libraries.
#pragma once

#include <string>
#include <string_view>

#include "com/oaidl.h"

namespace platform::com {

std::string Utf8FromWide(const OLECHAR* text);  // null: empty
// The whole length, null characters included, as a BSTR carries it; null: empty.
std::string Utf8FromBstr(BSTR text);
std::basic_string<OLECHAR> WideFromUtf8(std::string_view text);
BSTR BstrFromUtf8(std::string_view text);

}  // namespace platform::com
