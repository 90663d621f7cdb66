// Reports the snapshot session document to the service (LoadXmlDoc, type "i"); the answer is not
// read. Construct one for each post, set the endpoint and Send; see kvo::WebService.
#pragma once

#include "net/web_service.h"

namespace kvo {

class SystemInfoWS : public WebService {
  public:
    SystemInfoWS();
    ~SystemInfoWS() override;
};

}  // namespace kvo
