// ASCII case folding: only A to Z change, so names compare alike whatever the locale, and bytes or
// code units beyond ASCII pass through untouched. For narrow and wide texts alike:
//     platform::ascii::EqualsIgnoringCase(std::u16string_view(name), u"ConfigID");
//     std::string id = platform::ascii::Lowered("{ABC}");
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace platform::ascii {

template <typename Char>
constexpr Char ToLower(Char c) {
    return c >= Char('A') && c <= Char('Z') ? Char(c - Char('A') + Char('a')) : c;
}

template <typename Char>
constexpr Char ToUpper(Char c) {
    return c >= Char('a') && c <= Char('z') ? Char(c - Char('a') + Char('A')) : c;
}

template <typename Char>
constexpr bool EqualsIgnoringCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](Char x, Char y) {
               return ToLower(x) == ToLower(y);
           });
}

constexpr bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return EqualsIgnoringCase<char>(a, b);
}

template <typename Char>
std::basic_string<Char> Lowered(std::basic_string<Char> text) {
    std::transform(text.begin(), text.end(), text.begin(), ToLower<Char>);
    return text;
}

inline std::string Lowered(std::string_view text) {
    return Lowered(std::string(text));
}

}  // namespace platform::ascii
