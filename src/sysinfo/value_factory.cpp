/*
 * Builds two maps from the value table, one for each direction, and answers lookups by copying the
 * hit into a buffer. The maps are filled once, in the constructor, and only read afterwards.
 */
#include "sysinfo/value_factory.h"

#include "sysinfo/value_table.h"

namespace kvo {

namespace {

ValueFactory* the_factory = nullptr;

const std::string& Lookup(const std::map<std::string, std::string>& map, const std::string& key,
                          std::string& result) {
    auto found = map.find(key);
    // The copy means that a reference from an earlier call of the same operation changes with this
    // one; an unknown key empties it.
    result = found == map.end() ? std::string() : found->second;
    return result;
}

}  // namespace

ValueFactory& ValueFactory::Instance() {
    if (the_factory == nullptr) {
        the_factory = new ValueFactory();
    }
    return *the_factory;
}

void ValueFactory::ResetForTesting() {
    delete the_factory;
    the_factory = nullptr;
}

ValueFactory::ValueFactory() {
    for (const ValueEntry& entry : ValueTable()) {
        std::string full_name = std::string(entry.group) + "." + entry.name;
        // emplace keeps the first entry when a name or an id repeats.
        ids_by_name_.emplace(full_name, entry.id);
        names_by_id_.emplace(entry.id, full_name);
    }
}

ValueFactory::~ValueFactory() = default;

const std::string& ValueFactory::GetID(const std::string& group, const std::string& name) const {
    static std::string result;
    return Lookup(ids_by_name_, group + "." + name, result);
}

const std::string& ValueFactory::GetName(const std::string& id) const {
    static std::string result;
    return Lookup(names_by_id_, id, result);
}

}  // namespace kvo
