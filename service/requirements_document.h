// Writes the requirements document that ReqXml returns and the analysis plug-in reads:
//   <requirements><test id=".." description=".."><item id="71063" name="ram.size">
//   <min description=".." value="2048" op="ge" of="value"/>...</item></test></requirements>
#pragma once

#include <string>

#include "storage.h"

namespace kvo::service {

class RequirementsDocument {
  public:
    static std::string Write(const CatalogueTest& test);
};

}  // namespace kvo::service
