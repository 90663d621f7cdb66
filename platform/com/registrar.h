// Runs registry scripts in the classic text syntax that in-process servers carry for their
// self-registration:
//     HKCR { NoRemove CLSID { ForceRemove {..} = s '%FriendlyName%' { val AppID = s '%APPID%' } } }
// %NAME% is replaced before parsing ("%%" is a percent sign). Register creates the keys and
// values (ForceRemove first deletes a key with everything below it, Delete deletes it);
// Unregister deletes every key not marked NoRemove, with its subkeys.
#pragma once

#include <map>
#include <string>

#include "com/comerror.h"

namespace platform::com {

class Registrar {
  public:
    void AddReplacement(const std::string& name, const std::string& value);

    // S_OK, or the failure of the first step that failed (later steps are not run);
    // DISP_E_EXCEPTION for a script that does not parse or names an unknown replacement.
    HRESULT Register(const std::string& script) const;
    HRESULT Unregister(const std::string& script) const;

  private:
    std::map<std::string, std::string> replacements_;
};

}  // namespace platform::com
