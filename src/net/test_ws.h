// Reports the test session document to the service (LoadXmlDoc, type "t"); the answer is not read.
// Construct one for each post, set the endpoint and Send; see kvo::WebService.
#pragma once

#include "net/web_service.h"

namespace kvo {

class TestWS : public WebService {
  public:
    TestWS();
    ~TestWS() override;
};

}  // namespace kvo
