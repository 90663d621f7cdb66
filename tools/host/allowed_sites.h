// The sites whose pages may use the control through the bridge: the REG_MULTI_SZ value
// "AllowedSites" under HKLM\software\Kelvora, one origin per entry ("https://example.org",
// "http://127.0.0.1:8640"). An origin is allowed only when it equals an entry exactly, ignoring
// ASCII case and a trailing slash; with no value, no site is allowed. The person at the computer
// adds a site through the bridge extension's prompt unless the REG_SZ value "PromptSites" under
// the same key is "0".
#pragma once

#include <string>
#include <vector>

namespace kvo::bridge {

class AllowedSites {
  public:
    // Reads the registry value; a missing key or value gives an empty list.
    static AllowedSites FromRegistry();
    explicit AllowedSites(std::vector<std::string> origins);

    // Whether the extension may ask the person about a site the list does not hold.
    static bool PromptsFromRegistry();
    // A web origin as a browser reports it: http or https, a host, maybe a port, no path.
    static bool IsWebOrigin(const std::string& origin);

    bool Allows(const std::string& origin) const;
    bool Empty() const { return origins_.empty(); }
    // Adds the origin to the registry value and to this list; removing takes it from both. The
    // value is read again first, so entries written meanwhile stay.
    void Add(const std::string& origin);
    void Remove(const std::string& origin);
    // Allows the origin in this list only, not in the registry.
    void AddForNow(const std::string& origin);

  private:
    std::vector<std::string> origins_;
};

}  // namespace kvo::bridge
