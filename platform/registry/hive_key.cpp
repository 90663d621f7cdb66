/*
 * Walks, grows and prunes a tree in which each key owns its sub-keys. Values sit in a vector that
 * keeps their order, and value_index_ maps each name to its position there, so any change to one
 * must be matched in the other. A pointer from Value can dangle once SetValue, RemoveValue or
 * Clear has touched that key.
 */
#include "registry/hive_key.h"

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
        // Overwritten at every step, so it ends up describing the last name; an empty path returns
        // this key with created false.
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
    auto found = value_index_.find(name);
    return found == value_index_.end() ? nullptr : &values_[found->second];
}

void HiveKey::SetValue(RegValue value) {
    auto found = value_index_.find(value.name);
    if (found == value_index_.end()) {
        value_index_.emplace(value.name, values_.size());
        values_.push_back(std::move(value));
        return;
    }
    RegValue& existing = values_[found->second];
    // The stored name is left alone, so it keeps its first spelling and still matches the index.
    existing.type = value.type;
    existing.data = std::move(value.data);
}

bool HiveKey::RemoveValue(std::string_view name) {
    auto found = value_index_.find(name);
    if (found == value_index_.end()) {
        return false;
    }
    std::size_t place = found->second;
    value_index_.erase(found);
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(place));
    // Erasing moves later values down one place: after removing place 1 of three, the index entry
    // 2 must become 1.
    for (auto& [value_name, index] : value_index_) {
        if (index > place) {
            --index;
        }
    }
    return true;
}

void HiveKey::Clear() {
    values_.clear();
    value_index_.clear();
    children_.clear();
}

}  // namespace platform::registry
