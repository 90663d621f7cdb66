// The sites whose pages may use the control through the bridge: the REG_MULTI_SZ value
// "AllowedSites" under HKLM\software\Kelvora, one origin per entry ("https://example.org",
// "http://127.0.0.1:8640"). An origin is allowed only when it equals an entry exactly, ignoring
// ASCII case and a trailing slash; with no value, no site is allowed.
#pragma once

#include <string>
#include <vector>

namespace kvo::bridge {

class AllowedSites {
  public:
    // Reads the registry value; a missing key or value gives an empty list.
    static AllowedSites FromRegistry();
    explicit AllowedSites(std::vector<std::string> origins);

    bool Allows(const std::string& origin) const;
    bool Empty() const { return origins_.empty(); }

  private:
    std::vector<std::string> origins_;
};

}  // namespace kvo::bridge
