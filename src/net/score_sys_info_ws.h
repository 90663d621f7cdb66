// Posts the score request (already entity-escaped by its caller) to ScoreSysInfo; GetResult gives
// the decoded score response document.
// Construct one for each post, set the endpoint and Send; see kvo::WebService.
#pragma once

#include "net/web_service.h"

namespace kvo {

class ScoreSysInfoWS : public WebService {
  public:
    ScoreSysInfoWS();
    ~ScoreSysInfoWS() override;
};

}  // namespace kvo
