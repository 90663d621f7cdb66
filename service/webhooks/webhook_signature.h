// The signature a webhook event carries in its X-Kvo-Signature header: "sha256=" and the hex of
// HMAC-SHA256 over the body's bytes, keyed with the webhook's secret as the operator was shown
// it. A receiver computes the same and compares in constant time.
#pragma once

#include <string>
#include <string_view>

namespace kvo::service {

class WebhookSignature {
  public:
    static constexpr const char* kHeader = "X-Kvo-Signature";

    static std::string Of(std::string_view secret, std::string_view body);
};

}  // namespace kvo::service
