// The process-wide store of named text settings. Session start-up fills it from the downloaded
// configuration document (ReadXML) and from the installation registry (Set); the plug-in update
// step reads it and hands all of it to the plug-ins as a document (WriteXML).
#pragma once

#include <map>
#include <string>

namespace kvo {

class Configuration {
  public:
    static Configuration& Instance();
    // Tests only: forgets every setting.
    static void ResetForTesting();

    virtual ~Configuration();
    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;

    // Adds the settings of a configuration document: each "item" (and each later sibling element)
    // of "config" with an "id" attribute sets that key to the first word of its content. A text
    // that does not parse adds nothing.
    void ReadXML(const std::string& document);
    // The key's value, valid until the key is set again. A missing key is logged at ERR and raises
    // kvo::Error("Configuration setting not found.").
    const std::string& Get(const std::string& key) const;
    // For optional settings: says whether the key is stored, without logging.
    bool Has(const std::string& key) const;
    void Set(const std::string& key, const std::string& value);
    // The whole store as a configuration document, in a buffer that the next call overwrites.
    const std::string& WriteXML() const;

  private:
    Configuration();

    std::map<std::string, std::string> settings_;
};

}  // namespace kvo
