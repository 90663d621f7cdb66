/*
 * Expands the KVO_VALUES list into a constant array at compile time, with group, name and id as
 * text.
 */
#include "sysinfo/value_table.h"

#include <kvo/values.h>

namespace kvo {

namespace {

#define KVO_VALUE_ENTRY(id, group, name, kind, unit, description, fix) \
    {#group, #name, #id, KVO_KIND_##kind},
constexpr ValueEntry kValues[] = {KVO_VALUES(KVO_VALUE_ENTRY)};
#undef KVO_VALUE_ENTRY

}  // namespace

std::span<const ValueEntry> ValueTable() {
    return kValues;
}

}  // namespace kvo
