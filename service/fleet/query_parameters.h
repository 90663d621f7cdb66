// The parameters of a URL query ("a=1&b=x%20y"), percent-decoded, "+" read as a space.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kvo::service {

class QueryParameters {
  public:
    explicit QueryParameters(std::string_view query);

    // The first value of that name; `fallback` when absent.
    std::string Get(const std::string& name, const std::string& fallback = {}) const;
    bool Has(const std::string& name) const { return values_.contains(name); }
    // A whole number in [1, most]; `fallback` when absent. Throws std::invalid_argument
    // naming the parameter otherwise.
    std::size_t Count(const std::string& name, std::size_t fallback, std::size_t most) const;

    static std::string Decode(std::string_view text);

  private:
    std::multimap<std::string, std::string> values_;
};

}  // namespace kvo::service
