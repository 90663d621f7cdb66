// The parsed form of a registry script (the syntax Registrar runs): root keys such as HKCR with
// nested keys, each with an optional default value, named values and a removal flag.
//     auto script = RegistryScript::Parse(text, {{"MODULE", path}});
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::com {

class RegistryScript {
  public:
    enum class Removal { kDefault, kForceRemove, kNoRemove, kDelete };

    struct Value {
        std::string name;  // empty: the key's default value
        char type;         // 's' text, 'd' number
        std::string data;
    };

    struct Key {
        std::string name;
        Removal removal = Removal::kDefault;
        std::vector<Value> values;  // the default value, when given, comes first
        std::vector<Key> subkeys;
    };

    // Throws std::runtime_error naming the fault: an unknown %NAME%, an unclosed quote or block,
    // a value type other than s or d, a root other than HKCR, HKLM or their long forms.
    static RegistryScript Parse(const std::string& text,
                                const std::map<std::string, std::string>& replacements);

    const std::vector<Key>& Roots() const { return roots_; }

  private:
    std::vector<Key> roots_;
};

}  // namespace platform::com
