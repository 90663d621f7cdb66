// The SOAP 1.2 endpoint /kelvora.ws/KVOWebService.asmx: reads the envelope, dispatches on the
// operation element of the body (LoadXmlDoc, ScoreSysInfo, ReqXml in the namespace
// "http://Kelvora/") and answers with the response envelope or a SOAP 1.2 fault.
#pragma once

#include <string>
#include <string_view>

#include "storage.h"
#include "xml_document.h"

namespace kvo::service {

struct SoapReply {
    int status = 200;
    std::string body;
};

class SoapEndpoint {
  public:
    static constexpr std::string_view kContentType = "application/soap+xml; charset=utf-8";
    static constexpr std::string_view kServiceNamespace = "http://Kelvora/";

    explicit SoapEndpoint(Storage& storage) : storage_(storage) {}

    // Never throws: every failure becomes a fault.
    SoapReply Handle(std::string_view request) const;

    // A fault with the code soap12:Sender (client's mistake) or soap12:Receiver (ours).
    static SoapReply SenderFault(int status, std::string_view reason);
    static SoapReply ReceiverFault(std::string_view reason);

    // The WSDL 1.1 description of the three operations, bound to SOAP 1.2 at `location`.
    static std::string Wsdl(std::string_view location);

  private:
    SoapReply Dispatch(const xmlNode* operation) const;

    Storage& storage_;
};

}  // namespace kvo::service
