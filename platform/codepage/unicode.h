// UTF-8 and UTF-16 by hand, for the code pages: decoding replaces each invalid sequence (its
// maximal ill-formed part) with U+FFFD and says so through `invalid`.
#pragma once

#include <string>
#include <string_view>

namespace platform::codepage {

std::u16string DecodeUtf8(std::string_view bytes, bool& invalid);

// An unpaired surrogate becomes U+FFFD.
std::string EncodeUtf8(std::u16string_view text, bool& invalid);

// The code points of UTF-16 text; an unpaired surrogate stays as its own value, which no
// character set can hold.
std::u32string CodePoints(std::u16string_view text);

void AppendUtf16(std::u16string& out, char32_t code_point);

bool IsValidUtf8(std::string_view bytes);

}  // namespace platform::codepage
