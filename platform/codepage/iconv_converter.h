// Conversion between UTF-16 and a character set that iconv knows, with the code pages' rules for
// what does not fit: an invalid byte becomes U+FFFD, a character the set cannot hold becomes the
// default character. std::nullopt when iconv does not know the set.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::codepage {

class IconvConverter {
  public:
    static std::optional<std::u16string> Decode(const std::string& charset, std::string_view bytes,
                                                bool& invalid);
    static std::optional<std::string> Encode(const std::string& charset, std::u16string_view text,
                                             char default_char, bool& used_default);
};

}  // namespace platform::codepage
