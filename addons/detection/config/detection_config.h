// The settings the detection plug-in takes from the configuration document ("config" holding
// "item id=KEY" elements): the tree to read ("detection_root", for tests). Also the salt of the
// hashed values, which never comes from the document: the service knows every setting in it
// (the computer id among them), and a salt it knows would let it try every address of a maker.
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
    // The per-installation salt, made the first time. Linux keeps it in "detection.salt" in
    // the platform's state folder ($KVO_PREFIX, else ${XDG_DATA_HOME:-$HOME/.local/share}/kvo),
    // Windows in the user's registry (HKCU\Software\Kelvora "DetectionSalt").
    static std::string Salt();

  private:
    static std::string NewSalt();
    std::string Get(const std::string& key) const;

    std::map<std::string, std::string> items_;
};

}  // namespace kvo::detection
