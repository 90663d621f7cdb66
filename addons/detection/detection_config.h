// The settings the detection plug-in takes from the configuration document ("config" holding
// "item id=KEY" elements): the tree to read ("detection_root", for tests) and the salt of the
// hashed values ("computer_id", else a salt file kept beside the platform's other state).
#pragma once

#include <map>
#include <optional>
#include <string>

namespace kvo::detection {

class DetectionConfig {
  public:
    // None when the text is not a configuration document.
    static std::optional<DetectionConfig> Parse(const char* text);

    // "/" unless the document names another root.
    std::string Root() const;
    // The per-installation salt; generated and kept in a file the first time when the
    // document has no computer id.
    std::string Salt() const;

  private:
    std::string Get(const std::string& key) const;

    std::map<std::string, std::string> items_;
};

}  // namespace kvo::detection
