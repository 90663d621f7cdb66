// A key's place in the hive as the names from HKEY_LOCAL_MACHINE down. Parse reads the full form
// the .reg files and the reg command use ("HKEY_LOCAL_MACHINE\Software\Kelvora", "HKLM\...",
// "HKEY_CLASSES_ROOT\..." or "HKCR\..." for Software\Classes); ToString writes the long form.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

class KeyPath {
  public:
    static constexpr std::size_t kMaxDepth = 512;
    static constexpr std::size_t kMaxNameLength = 255;
    static constexpr std::size_t kMaxValueNameLength = 16383;

    KeyPath() = default;
    explicit KeyPath(std::vector<std::string> names) : names_(std::move(names)) {}

    static std::optional<KeyPath> Parse(std::string_view text);

    // Appends the names of a backslash-separated sub-key path (one trailing backslash allowed);
    // false for an empty or over-long name, a name holding a line break, or a path that would
    // nest deeper than kMaxDepth.
    static bool AppendSubKey(std::string_view sub_key, std::vector<std::string>& names);

    static bool IsValidValueName(std::string_view name);

    const std::vector<std::string>& names() const { return names_; }
    std::string ToString() const;

  private:
    std::vector<std::string> names_;
};

}  // namespace platform::registry
