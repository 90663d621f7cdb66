#include "soap_endpoint.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>

#include "foundation/text_escape.h"
#include "report_reader.h"
#include "requirements_document.h"
#include "score_service.h"
#include "wire_text.h"

namespace kvo::service {

namespace {

using X = XmlDocument;

constexpr std::string_view kEnvelopeNamespace = "http://www.w3.org/2003/05/soap-envelope";

// The same frame the control writes its requests in.
constexpr std::string_view kEnvelopeOpen =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope "
    "xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' "
    "xmlns:xsd='http://www.w3.org/2001/XMLSchema' "
    "xmlns:soap12='http://www.w3.org/2003/05/soap-envelope'>";
constexpr std::string_view kBodyOpen = "<soap12:Body>";
constexpr std::string_view kEnvelopeEnd = "</soap12:Body></soap12:Envelope>";

// Header blocks with these roles are addressed to us; any other role is someone else's.
constexpr std::string_view kOurRoles[] = {
    "",
    "http://www.w3.org/2003/05/soap-envelope/role/next",
    "http://www.w3.org/2003/05/soap-envelope/role/ultimateReceiver",
};

// Faults the envelope itself raises, answered before any operation runs.
struct EnvelopeFault {
    std::string_view code;
    std::string_view reason;
    std::string header;  // the fault's header blocks
};

SoapReply Response(std::string_view operation, std::string_view result_content) {
    std::string body(kEnvelopeOpen);
    body += kBodyOpen;
    body += "<" + std::string(operation) + "Response xmlns=\"" +
            std::string(SoapEndpoint::kServiceNamespace) + "\"><" + std::string(operation) +
            "Result>";
    body += result_content;
    body += "</" + std::string(operation) + "Result></" + std::string(operation) + "Response>";
    body += kEnvelopeEnd;
    return {200, std::move(body)};
}

SoapReply Fault(int status, std::string_view code, std::string_view reason,
                std::string_view header = {}) {
    std::string body(kEnvelopeOpen);
    if (!header.empty()) {
        body.append("<soap12:Header>").append(header).append("</soap12:Header>");
    }
    body += kBodyOpen;
    body += "<soap12:Fault><soap12:Code><soap12:Value>soap12:";
    body += code;
    body += "</soap12:Value></soap12:Code><soap12:Reason><soap12:Text xml:lang=\"en\">";
    body += EscapeXmlText(reason);
    body += "</soap12:Text></soap12:Reason></soap12:Fault>";
    body += kEnvelopeEnd;
    return {status, std::move(body)};
}

std::string EnvelopeAttribute(const xmlNode* node, const char* name) {
    std::unique_ptr<xmlChar, decltype(xmlFree)> value(
        xmlGetNsProp(node, reinterpret_cast<const xmlChar*>(name),
                     reinterpret_cast<const xmlChar*>(kEnvelopeNamespace.data())),
        xmlFree);
    return value ? std::string(reinterpret_cast<const char*>(value.get())) : std::string();
}

// We process no header block, so one that must be understood and is addressed to us refuses
// the message; the fault names each such block.
std::string NotUnderstoodBlocks(const xmlNode* envelope) {
    const xmlNode* header = X::Child(envelope, "Header");
    std::string blocks;
    if (!header || X::NamespaceUri(header) != kEnvelopeNamespace) {
        return blocks;
    }
    for (const xmlNode* block = X::FirstElement(header); block; block = block->next) {
        if (block->type != XML_ELEMENT_NODE) {
            continue;
        }
        const std::string must = EnvelopeAttribute(block, "mustUnderstand");
        const std::string role = EnvelopeAttribute(block, "role");
        if ((must != "true" && must != "1") ||
            std::find(std::begin(kOurRoles), std::end(kOurRoles), role) == std::end(kOurRoles)) {
            continue;
        }
        blocks += "<soap12:NotUnderstood qname=\"b:" + std::string(X::LocalName(block)) +
                  "\" xmlns:b=\"" + EscapeDocumentText(X::NamespaceUri(block)) + "\"/>";
    }
    return blocks;
}

// The fault the envelope calls for before its body is looked at, if any.
std::optional<EnvelopeFault> CheckEnvelope(const xmlNode* envelope) {
    if (X::LocalName(envelope) != "Envelope" || X::NamespaceUri(envelope) != kEnvelopeNamespace) {
        return EnvelopeFault{"VersionMismatch", "Not a SOAP 1.2 envelope",
                             "<soap12:Upgrade><soap12:SupportedEnvelope qname=\"e:Envelope\" "
                             "xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"/>"
                             "</soap12:Upgrade>"};
    }
    std::string not_understood = NotUnderstoodBlocks(envelope);
    if (!not_understood.empty()) {
        return EnvelopeFault{"MustUnderstand", "A header block that must be understood is not",
                             std::move(not_understood)};
    }
    return std::nullopt;
}

// The operation element of a SOAP 1.2 envelope; throws std::invalid_argument.
const xmlNode* OperationOf(const xmlNode* envelope) {
    const xmlNode* body = X::Child(envelope, "Body");
    if (!body || X::NamespaceUri(body) != kEnvelopeNamespace) {
        throw std::invalid_argument("The envelope has no body");
    }
    const xmlNode* operation = X::FirstElement(body);
    if (!operation)
        throw std::invalid_argument("The body holds no operation");
    return operation;
}

}  // namespace

SoapReply SoapEndpoint::SenderFault(int status, std::string_view reason) {
    return Fault(status, "Sender", reason);
}

SoapReply SoapEndpoint::ReceiverFault(std::string_view reason) {
    return Fault(500, "Receiver", reason);
}

SoapReply SoapEndpoint::Handle(std::string_view request) const {
    try {
        const XmlDocument xml(request);
        if (std::optional<EnvelopeFault> fault = CheckEnvelope(xml.Root())) {
            // Faults other than the sender's own mistakes go with status 500.
            return Fault(500, fault->code, fault->reason, fault->header);
        }
        return Dispatch(OperationOf(xml.Root()));
    } catch (const std::invalid_argument& e) {
        return SenderFault(400, e.what());
    } catch (const std::runtime_error& e) {
        // Only the envelope parse raises runtime_error before dispatch; storage failures are
        // turned into Receiver faults inside Dispatch.
        return SenderFault(400, e.what());
    } catch (const std::exception&) {
        return ReceiverFault("Internal error");
    }
}

SoapReply SoapEndpoint::Dispatch(const xmlNode* operation) const {
    const std::string_view name = X::LocalName(operation);
    if (X::NamespaceUri(operation) != kServiceNamespace) {
        throw std::invalid_argument("Unknown operation namespace");
    }
    const std::string data = X::ChildText(operation, "data");
    if (name == "LoadXmlDoc") {
        const Report report = ReportReader::Read(X::ChildText(operation, "type"), data);
        try {
            storage_.AddReport(report);
        } catch (const std::exception&) {
            return ReceiverFault("The report could not be stored");
        }
        return Response(name, "OK");
    }
    if (name == "ScoreSysInfo") {
        try {
            return Response(name, EscapeXmlText(ScoreService(storage_).Answer(data)));
        } catch (const std::invalid_argument&) {
            throw;
        } catch (const std::exception&) {
            return ReceiverFault("The scores could not be read");
        }
    }
    if (name == "ReqXml") {
        try {
            const auto test = storage_.FindTest(data);
            return Response(name, test ? EscapeXmlText(RequirementsDocument::Write(*test)) : "");
        } catch (const std::exception&) {
            return ReceiverFault("The requirements could not be read");
        }
    }
    throw std::invalid_argument("Unknown operation: " + std::string(name));
}

std::string SoapEndpoint::Wsdl(std::string_view location) {
    std::string wsdl = R"(<?xml version="1.0" encoding="utf-8"?>
<wsdl:definitions xmlns:wsdl="http://schemas.xmlsoap.org/wsdl/"
    xmlns:soap12="http://schemas.xmlsoap.org/wsdl/soap12/"
    xmlns:s="http://www.w3.org/2001/XMLSchema"
    xmlns:tns="http://Kelvora/" targetNamespace="http://Kelvora/">
  <wsdl:types>
    <s:schema elementFormDefault="qualified" targetNamespace="http://Kelvora/">
      <s:element name="LoadXmlDoc"><s:complexType><s:sequence>
        <s:element minOccurs="0" maxOccurs="1" name="type" type="s:string"/>
        <s:element minOccurs="0" maxOccurs="1" name="data" type="s:string"/>
      </s:sequence></s:complexType></s:element>
      <s:element name="LoadXmlDocResponse"><s:complexType><s:sequence>
        <s:element minOccurs="0" maxOccurs="1" name="LoadXmlDocResult" type="s:string"/>
      </s:sequence></s:complexType></s:element>
      <s:element name="ScoreSysInfo"><s:complexType><s:sequence>
        <s:element minOccurs="0" maxOccurs="1" name="data" type="s:string"/>
      </s:sequence></s:complexType></s:element>
      <s:element name="ScoreSysInfoResponse"><s:complexType><s:sequence>
        <s:element minOccurs="0" maxOccurs="1" name="ScoreSysInfoResult" type="s:string"/>
      </s:sequence></s:complexType></s:element>
      <s:element name="ReqXml"><s:complexType><s:sequence>
        <s:element minOccurs="0" maxOccurs="1" name="data" type="s:string"/>
      </s:sequence></s:complexType></s:element>
      <s:element name="ReqXmlResponse"><s:complexType><s:sequence>
        <s:element minOccurs="0" maxOccurs="1" name="ReqXmlResult" type="s:string"/>
      </s:sequence></s:complexType></s:element>
    </s:schema>
  </wsdl:types>
  <wsdl:message name="LoadXmlDocSoapIn"><wsdl:part name="parameters" element="tns:LoadXmlDoc"/></wsdl:message>
  <wsdl:message name="LoadXmlDocSoapOut"><wsdl:part name="parameters" element="tns:LoadXmlDocResponse"/></wsdl:message>
  <wsdl:message name="ScoreSysInfoSoapIn"><wsdl:part name="parameters" element="tns:ScoreSysInfo"/></wsdl:message>
  <wsdl:message name="ScoreSysInfoSoapOut"><wsdl:part name="parameters" element="tns:ScoreSysInfoResponse"/></wsdl:message>
  <wsdl:message name="ReqXmlSoapIn"><wsdl:part name="parameters" element="tns:ReqXml"/></wsdl:message>
  <wsdl:message name="ReqXmlSoapOut"><wsdl:part name="parameters" element="tns:ReqXmlResponse"/></wsdl:message>
  <wsdl:portType name="KVOWebServiceSoap">
    <wsdl:operation name="LoadXmlDoc"><wsdl:input message="tns:LoadXmlDocSoapIn"/><wsdl:output message="tns:LoadXmlDocSoapOut"/></wsdl:operation>
    <wsdl:operation name="ScoreSysInfo"><wsdl:input message="tns:ScoreSysInfoSoapIn"/><wsdl:output message="tns:ScoreSysInfoSoapOut"/></wsdl:operation>
    <wsdl:operation name="ReqXml"><wsdl:input message="tns:ReqXmlSoapIn"/><wsdl:output message="tns:ReqXmlSoapOut"/></wsdl:operation>
  </wsdl:portType>
  <wsdl:binding name="KVOWebServiceSoap12" type="tns:KVOWebServiceSoap">
    <soap12:binding transport="http://schemas.xmlsoap.org/soap/http"/>
    <wsdl:operation name="LoadXmlDoc"><soap12:operation soapAction="http://Kelvora/LoadXmlDoc" style="document"/>
      <wsdl:input><soap12:body use="literal"/></wsdl:input><wsdl:output><soap12:body use="literal"/></wsdl:output></wsdl:operation>
    <wsdl:operation name="ScoreSysInfo"><soap12:operation soapAction="http://Kelvora/ScoreSysInfo" style="document"/>
      <wsdl:input><soap12:body use="literal"/></wsdl:input><wsdl:output><soap12:body use="literal"/></wsdl:output></wsdl:operation>
    <wsdl:operation name="ReqXml"><soap12:operation soapAction="http://Kelvora/ReqXml" style="document"/>
      <wsdl:input><soap12:body use="literal"/></wsdl:input><wsdl:output><soap12:body use="literal"/></wsdl:output></wsdl:operation>
  </wsdl:binding>
  <wsdl:service name="KVOWebService">
    <wsdl:port name="KVOWebServiceSoap12" binding="tns:KVOWebServiceSoap12">
      <soap12:address location="%LOCATION%"/>
    </wsdl:port>
  </wsdl:service>
</wsdl:definitions>
)";
    const std::string placeholder = "%LOCATION%";
    wsdl.replace(wsdl.find(placeholder), placeholder.size(), EscapeDocumentText(location));
    return wsdl;
}

}  // namespace kvo::service
