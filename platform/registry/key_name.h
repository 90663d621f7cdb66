// Key and value names compare without regard to case, as on Windows; the case folding covers
// ASCII letters, so names in other scripts match only when their bytes match.
#pragma once

#include <string_view>

namespace platform::registry {

bool NamesEqual(std::string_view a, std::string_view b);

struct NameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

}  // namespace platform::registry
