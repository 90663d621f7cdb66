#include "registry/hive_key.h"

#include <algorithm>

namespace platform::registry {

HiveKey* HiveKey::Find(const std::vector<std::string>& path) {
    return const_cast<HiveKey*>(static_cast<const HiveKey*>(this)->Find(path));
}

const HiveKey* HiveKey::Find(const std::vector<std::string>& path) const {
    const HiveKey* key = this;
    for (const std::string& name : path) {
        auto child = key->children_.find(name);
        if (child == key->children_.end()) {
            return nullptr;
        }
        key = child->second.get();
    }
    return key;
}

HiveKey& HiveKey::Create(const std::vector<std::string>& path, bool& created) {
    HiveKey* key = this;
    created = false;
    for (const std::string& name : path) {
        auto child = key->children_.find(name);
        created = child == key->children_.end();
        if (created) {
            child = key->children_.emplace(name, std::make_unique<HiveKey>(name)).first;
        }
        key = child->second.get();
    }
    return *key;
}

bool HiveKey::RemoveChild(std::string_view name) {
    auto child = children_.find(name);
    if (child == children_.end()) {
        return false;
    }
    children_.erase(child);
    return true;
}

const RegValue* HiveKey::Value(std::string_view name) const {
    auto found = std::find_if(values_.begin(), values_.end(),
                              [&](const RegValue& value) { return NamesEqual(value.name, name); });
    return found == values_.end() ? nullptr : &*found;
}

void HiveKey::SetValue(RegValue value) {
    auto* existing = const_cast<RegValue*>(Value(value.name));
    if (existing == nullptr) {
        values_.push_back(std::move(value));
        return;
    }
    existing->type = value.type;
    existing->data = std::move(value.data);
}

bool HiveKey::RemoveValue(std::string_view name) {
    auto found = std::find_if(values_.begin(), values_.end(),
                              [&](const RegValue& value) { return NamesEqual(value.name, name); });
    if (found == values_.end()) {
        return false;
    }
    values_.erase(found);
    return true;
}

void HiveKey::Clear() {
    values_.clear();
    children_.clear();
}

}  // namespace platform::registry
