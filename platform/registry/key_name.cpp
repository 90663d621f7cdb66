/*
 * Compares names by folded ASCII case; NameLess orders the upper-cased bytes as unsigned, so
 * non-ASCII bytes sort after ASCII even where char is signed.
 */
#include "registry/key_name.h"

#include <algorithm>

#include "base/ascii.h"

namespace platform::registry {

bool NamesEqual(std::string_view a, std::string_view b) {
    return ascii::EqualsIgnoringCase(a, b);
}

bool NameLess::operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(ascii::ToUpper(x)) <
               static_cast<unsigned char>(ascii::ToUpper(y));
    });
}

}  // namespace platform::registry
