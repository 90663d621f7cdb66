// One key of the hive with its values (in the order first set) and its sub-keys (in
// case-insensitive order). Names keep the case they were first written in; lookups ignore it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "registry/key_name.h"
#include "registry/reg_value.h"

namespace platform::registry {

class HiveKey {
  public:
    using Children = std::map<std::string, std::unique_ptr<HiveKey>, NameLess>;

    explicit HiveKey(std::string name) : name_(std::move(name)) {}
    HiveKey(const HiveKey&) = delete;
    HiveKey& operator=(const HiveKey&) = delete;

    const std::string& name() const { return name_; }
    const Children& children() const { return children_; }
    const std::vector<RegValue>& values() const { return values_; }

    HiveKey* Find(const std::vector<std::string>& path);
    const HiveKey* Find(const std::vector<std::string>& path) const;
    // The key at path, made with its missing parents; created tells whether the last one is new.
    HiveKey& Create(const std::vector<std::string>& path, bool& created);
    bool RemoveChild(std::string_view name);

    const RegValue* Value(std::string_view name) const;
    // Replaces the data and type of a value of that name (keeping its name's case and its place)
    // or appends a new one.
    void SetValue(RegValue value);
    bool RemoveValue(std::string_view name);
    // Removes every value and sub-key.
    void Clear();

  private:
    std::string name_;
    std::vector<RegValue> values_;
    std::map<std::string, std::size_t, NameLess> value_index_;  // name -> place in values_
    Children children_;
};

}  // namespace platform::registry
