#include "value_kinds.h"

#include <algorithm>
#include <array>

#include <kvo/values.h>

namespace kvo::analysis {

namespace {

struct KindEntry {
    std::string_view id;
    ValueKind kind;
};

// Every id of the vocabulary with the kind of its values, in byte-wise order of the id text.
constexpr auto kKinds = [] {
#define KVO_KIND_ENTRY(id, group, name, kind, unit, description, fix) \
    {#id, ValueKind(KVO_KIND_##kind)},
    std::array kinds{std::to_array<KindEntry>({KVO_VALUES(KVO_KIND_ENTRY)})};
#undef KVO_KIND_ENTRY
    std::sort(kinds.begin(), kinds.end(),
              [](const KindEntry& a, const KindEntry& b) { return a.id < b.id; });
    return kinds;
}();

}  // namespace

ValueKind KindOf(std::string_view id) {
    auto found = std::lower_bound(
        kKinds.begin(), kKinds.end(), id,
        [](const KindEntry& entry, std::string_view key) { return entry.id < key; });
    return found != kKinds.end() && found->id == id ? found->kind : ValueKind::kText;
}

}  // namespace kvo::analysis
