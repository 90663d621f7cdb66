// Reports the session document to the service (LoadXmlDoc, type "s"); the answer is not read.
// Construct one for each post, set the endpoint and Send; see kvo::WebService.
#pragma once

#include "net/web_service.h"

namespace kvo {

class SessionWS : public WebService {
  public:
    SessionWS();
    ~SessionWS() override;
};

}  // namespace kvo
