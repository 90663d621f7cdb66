// Asks ReqXml for a test's requirements by the test identifier, which is sent as XML character
// data; GetResult gives the decoded requirements text.
// Construct one for each post, set the endpoint and Send; see kvo::WebService.
#pragma once

#include "net/web_service.h"

namespace kvo {

class RequirementsWS : public WebService {
  public:
    RequirementsWS();
    ~RequirementsWS() override;
};

}  // namespace kvo
