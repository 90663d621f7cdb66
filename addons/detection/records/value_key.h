// The values this plug-in reports, as the vocabulary (kvo/values.h) names them: decimal id, group
// and name. Sources name a value by its full name through Key("cpu.name"), checked while compiling.
#pragma once

#include <kvo/values.h>

#include <string_view>

namespace kvo::detection {

struct ValueKey {
    std::string_view id;
    std::string_view group;
    std::string_view name;
};

// A name missing from the vocabulary fails the build.
consteval ValueKey Key(std::string_view full_name) {
    const values::Value value = values::Named(full_name);
    return {value.id, value.group, value.name};
}

}  // namespace kvo::detection
