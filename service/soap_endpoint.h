// The SOAP endpoint /kelvora.ws/KVOWebService.asmx: reads the envelope, dispatches on the
// operation element of the body (LoadXmlDoc, ScoreSysInfo, ReqXml in the namespace
// "http://Kelvora/") and answers with the response envelope or a fault, in SOAP 1.2 (the
// control's, application/soap+xml) or in SOAP 1.1 for a request sent as text/xml.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "storage.h"
#include "xml_document.h"

namespace kvo::service {

enum class SoapVersion { k11, k12 };

struct SoapReply {
    int status = 200;
    std::string body;
    SoapVersion version = SoapVersion::k12;
    std::string reason;  // a fault's reason, or a note on an answer, for the request log
};

class SoapEndpoint {
  public:
    static constexpr std::string_view kContentType = "application/soap+xml; charset=utf-8";
    static constexpr std::string_view kContentType11 = "text/xml; charset=utf-8";
    static constexpr std::string_view kServiceNamespace = "http://Kelvora/";

    explicit SoapEndpoint(Storage& storage) : storage_(storage) {}

    // The version a request's Content-Type asks for: SOAP 1.1 for text/xml, else 1.2.
    static SoapVersion VersionOf(std::string_view content_type);
    static std::string_view ContentType(SoapVersion version);

    using Done = std::function<void(SoapReply)>;

    // Gives `done` the answer once: at once, or for a report once it is stored (from the
    // storage's thread). Never throws: every failure becomes a fault of that version.
    void Handle(std::string_view request, SoapVersion version, const Done& done) const;
    // The same, but only for what needs no more than the catalogue in memory (ScoreSysInfo and
    // ReqXml once it is loaded, and faults): true when `done` had the answer; false, and
    // `done` untouched, for a request to give Handle where it may wait for the storage.
    bool HandleFromMemory(std::string_view request, SoapVersion version, const Done& done) const;
    // The same, waiting for the answer.
    SoapReply Handle(std::string_view request, SoapVersion version = SoapVersion::k12) const;

    // A fault with the code soap12:Sender (client's mistake) or soap12:Receiver (ours); in
    // SOAP 1.1 soap:Client or soap:Server, always with status 500 as its HTTP binding says.
    static SoapReply SenderFault(int status, std::string_view reason,
                                 SoapVersion version = SoapVersion::k12);
    static SoapReply ReceiverFault(std::string_view reason, SoapVersion version = SoapVersion::k12);

    // The WSDL 1.1 description of the three operations, bound to SOAP 1.1 and to SOAP 1.2 at
    // `location`.
    static std::string Wsdl(std::string_view location);

  private:
    // Handle's work; with `from_memory` it stops, false, before an operation needing storage.
    bool Run(std::string_view request, SoapVersion version, const Done& done,
             bool from_memory) const;
    bool AnswersFromMemory(const xmlNode* operation) const;
    // The answer, or none when a report went to the storage, which gives it to `done` later.
    std::optional<SoapReply> Dispatch(const xmlNode* operation, SoapVersion version,
                                      const Done& done) const;

    Storage& storage_;
};

}  // namespace kvo::service
