// The process-wide session. The first request of a control calls Initialize, which downloads the
// configuration, checks (and if needed repairs) the installation registry, turns the registry into
// settings and brings both plug-ins up to date and loaded. A failed start-up raises and is retried
// by the next request, as is one that left a plug-in unloaded; a successful one is never repeated
// in the process.
#pragma once

#include <string>

namespace kvo {

class System {
  public:
    static System& Instance();
    // Tests only: deletes the session (releasing both plug-in loaders); the next Instance()
    // starts afresh. The settings store is not touched.
    static void ResetForTesting();

    virtual ~System();
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    bool IsInitialized() const { return initialized_; }
    const std::string& ConfigurationId() const { return configuration_id_; }

    // Raises kvo::Error (or the download's exception) and leaves the flag false on any failure;
    // returns with the flag false while a plug-in did not load.
    void Initialize(const std::string& configuration_id);
    void InitConfiguration();
    bool IsGoodConfiguration();
    void RunConfigurationSetup();
    void UpdateConfiguration();
    // Catches and logs every standard exception, each plug-in on its own: trouble with one
    // never keeps the other from loading. Plug-ins already loaded are left alone.
    void InitLibraries();
    // The session document for the web service, in a process-wide buffer the next call
    // overwrites. Raises when "session_id" or "computer_id" is missing.
    const std::string& WriteSessionXML();

    bool RegistryKeyExists(const std::string& key);
    bool RegistryValueExists(const std::string& key, const std::string& value);

  private:
    System() = default;

    bool initialized_ = false;
    std::string configuration_id_;
};

}  // namespace kvo
