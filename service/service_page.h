// The short page a person sees at "/" and at the SOAP endpoint's path: what this service is,
// its version, where its WSDL, its demo and its fleet view are.
#pragma once

#include <string>
#include <string_view>

namespace kvo::service {

class ServicePage {
  public:
    // `endpoint` is the SOAP endpoint's full address, e.g. "http://host:8640/x.asmx"; `demo` and
    // `fleet` the pages' full addresses.
    static std::string Html(std::string_view endpoint, std::string_view demo,
                            std::string_view fleet);
};

}  // namespace kvo::service
