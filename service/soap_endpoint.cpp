#include "soap_endpoint.h"

#include <algorithm>
#include <cctype>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>

#include "metrics/service_metrics.h"
#include "report_reader.h"
#include "requirements_document.h"
#include "score_service.h"
#include "text_escape.h"
#include "wire_text.h"

namespace kvo::service {

namespace {

using X = XmlDocument;

// The namespace, not the element name, tells the two versions apart: both call their root
// Envelope.
constexpr std::string_view kEnvelopeNamespace = "http://www.w3.org/2003/05/soap-envelope";
constexpr std::string_view kEnvelopeNamespace11 = "http://schemas.xmlsoap.org/soap/envelope/";

// Header blocks with these roles are addressed to us; any other role is someone else's.
constexpr std::string_view kOurRoles[] = {
    "",
    "http://www.w3.org/2003/05/soap-envelope/role/next",
    "http://www.w3.org/2003/05/soap-envelope/role/ultimateReceiver",
};
// The empty entry, here and above, matches a block without the attribute, because
// EnvelopeAttribute returns an empty string for a missing one.
constexpr std::string_view kOurActors11[] = {"", "http://schemas.xmlsoap.org/soap/actor/next"};

// What differs between the two versions of the envelope.
struct Flavor {
    std::string_view envelope_namespace;
    // The same frame the control writes its requests in (1.2), or the usual 1.1 one.
    std::string_view envelope_open;
    // Kept apart from envelope_open so that Fault can put a Header between the two.
    std::string_view body_open;
    std::string_view envelope_end;
    // Handed to libxml2 through data(), so it must stay a null-terminated literal, like
    // envelope_namespace.
    std::string_view role_attribute;
    std::span<const std::string_view> our_roles;
};

constexpr Flavor kSoap12{
    kEnvelopeNamespace,
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope "
    "xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' "
    "xmlns:xsd='http://www.w3.org/2001/XMLSchema' "
    "xmlns:soap12='http://www.w3.org/2003/05/soap-envelope'>",
    "<soap12:Body>",
    "</soap12:Body></soap12:Envelope>",
    "role",
    kOurRoles,
};

constexpr Flavor kSoap11{
    kEnvelopeNamespace11,
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
    "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">",
    "<soap:Body>",
    "</soap:Body></soap:Envelope>",
    "actor",
    kOurActors11,
};

const Flavor& FlavorOf(SoapVersion version) {
    return version == SoapVersion::k11 ? kSoap11 : kSoap12;
}

// The database is away for now: a Receiver fault with 503, so the client tries again later.
SoapReply Unavailable(SoapVersion version) {
    SoapReply fault =
        SoapEndpoint::ReceiverFault("The database is not answering; try again later", version);
    fault.status = 503;
    return fault;
}

// Faults the envelope itself raises, answered before any operation runs.
struct EnvelopeFault {
    std::string_view code;  // the SOAP 1.2 name
    // Code and reason are views, so they must point at text that outlives the fault, as the
    // literals in CheckEnvelope do.
    std::string_view reason;
    // Finished markup that Fault inserts unescaped, so whoever fills it does the escaping.
    std::string header;  // the fault's header blocks (SOAP 1.2 only)
};

// Inserts result_content as it is, so callers escape any text that is not fixed. For ReqXml the
// content ends up in ReqXmlResult within ReqXmlResponse, the element names the WSDL declares. The
// operation name is not escaped either; Dispatch passes only names it has compared with its own
// literals.
SoapReply Response(std::string_view operation, std::string_view result_content,
                   SoapVersion version) {
    const Flavor& flavor = FlavorOf(version);
    std::string body(flavor.envelope_open);
    body += flavor.body_open;
    body += "<" + std::string(operation) + "Response xmlns=\"" +
            std::string(SoapEndpoint::kServiceNamespace) + "\"><" + std::string(operation) +
            "Result>";
    body += result_content;
    body += "</" + std::string(operation) + "Result></" + std::string(operation) + "Response>";
    body += flavor.envelope_end;
    return {200, std::move(body), version, {}};
}

std::string_view FaultCode11(std::string_view code) {
    if (code == "Sender") {
        return "Client";
    }
    if (code == "Receiver") {
        return "Server";
    }
    return code;  // VersionMismatch and MustUnderstand have the same names
}

// Builds a complete fault reply. The reason is escaped in the XML but kept raw in
// SoapReply::reason, which is meant for the request log.
SoapReply Fault(int status, std::string_view code, std::string_view reason, SoapVersion version,
                std::string_view header = {}) {
    const Flavor& flavor = FlavorOf(version);
    std::string body(flavor.envelope_open);
    // This version drops status and header: even SenderFault with status 400 goes out as 500, and
    // the names of refused blocks are not sent.
    if (version == SoapVersion::k11) {
        body += flavor.body_open;
        body.append("<soap:Fault><faultcode>soap:").append(FaultCode11(code));
        body.append("</faultcode><faultstring>").append(EscapeXmlText(reason));
        body += "</faultstring></soap:Fault>";
        body += flavor.envelope_end;
        return {500, std::move(body), version, std::string(reason)};
    }
    if (!header.empty()) {
        body.append("<soap12:Header>").append(header).append("</soap12:Header>");
    }
    body += flavor.body_open;
    body += "<soap12:Fault><soap12:Code><soap12:Value>soap12:";
    body += code;
    body += "</soap12:Value></soap12:Code><soap12:Reason><soap12:Text xml:lang=\"en\">";
    body += EscapeXmlText(reason);
    body += "</soap12:Text></soap12:Reason></soap12:Fault>";
    body += flavor.envelope_end;
    return {status, std::move(body), version, std::string(reason)};
}

// The answer to a LoadXmlDoc once the storage is done with its report.
SoapReply Stored(const StoreOutcome& outcome, ReportKind kind, SoapVersion version) {
    if (std::holds_alternative<std::int64_t>(outcome)) {
        ServiceMetrics::Instance().CountStored(kind);
        return Response("LoadXmlDoc", "OK", version);
    }
    ServiceMetrics::Instance().CountStorageError();
    try {
        std::rethrow_exception(std::get<std::exception_ptr>(outcome));
    } catch (const StorageUnavailable&) {
        return Unavailable(version);
    } catch (...) {
        return SoapEndpoint::ReceiverFault("The report could not be stored", version);
    }
}

// Copies the value out because xmlGetNsProp allocates it and the unique_ptr frees it on return. A
// missing attribute and an empty one both give an empty string. The ns view must be
// null-terminated, since only its pointer is passed on.
std::string EnvelopeAttribute(const xmlNode* node, const char* name, std::string_view ns) {
    std::unique_ptr<xmlChar, decltype(xmlFree)> value(
        xmlGetNsProp(node, reinterpret_cast<const xmlChar*>(name),
                     reinterpret_cast<const xmlChar*>(ns.data())),
        xmlFree);
    return value ? std::string(reinterpret_cast<const char*>(value.get())) : std::string();
}

// We process no header block, so one that must be understood and is addressed to us refuses
// the message; the fault names each such block.
std::string NotUnderstoodBlocks(const xmlNode* envelope, const Flavor& flavor) {
    const xmlNode* header = X::Child(envelope, "Header");
    std::string blocks;
    if (!header || X::NamespaceUri(header) != flavor.envelope_namespace) {
        return blocks;
    }
    // The walk follows plain sibling links, so text and comments between the blocks turn up too
    // and are skipped.
    for (const xmlNode* block = X::FirstElement(header); block; block = block->next) {
        if (block->type != XML_ELEMENT_NODE) {
            continue;
        }
        const std::string must =
            EnvelopeAttribute(block, "mustUnderstand", flavor.envelope_namespace);
        const std::string role =
            EnvelopeAttribute(block, flavor.role_attribute.data(), flavor.envelope_namespace);
        // Both spellings of true in an XML Schema boolean count. A block with mustUnderstand 1 and
        // no role is ours, through the empty entry; one with the role of another node is passed
        // over.
        if ((must != "true" && must != "1") ||
            std::find(flavor.our_roles.begin(), flavor.our_roles.end(), role) ==
                flavor.our_roles.end()) {
            continue;
        }
        // The prefix b is bound on each element itself, so blocks from different namespaces cannot
        // clash. The namespace comes from the request and is escaped for the attribute; the local
        // name is an XML name and cannot hold a quote or an angle bracket.
        blocks += "<soap12:NotUnderstood qname=\"b:" + std::string(X::LocalName(block)) +
                  "\" xmlns:b=\"" + EscapeDocumentText(X::NamespaceUri(block)) + "\"/>";
    }
    return blocks;
}

// The fault the envelope calls for before its body is looked at, if any.
std::optional<EnvelopeFault> CheckEnvelope(const xmlNode* envelope, SoapVersion version) {
    const Flavor& flavor = FlavorOf(version);
    if (X::LocalName(envelope) != "Envelope" ||
        X::NamespaceUri(envelope) != flavor.envelope_namespace) {
        if (version == SoapVersion::k11) {
            return EnvelopeFault{"VersionMismatch", "Not a SOAP 1.1 envelope", {}};
        }
        return EnvelopeFault{"VersionMismatch", "Not a SOAP 1.2 envelope",
                             "<soap12:Upgrade><soap12:SupportedEnvelope qname=\"e:Envelope\" "
                             "xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"/>"
                             "</soap12:Upgrade>"};
    }
    std::string not_understood = NotUnderstoodBlocks(envelope, flavor);
    if (!not_understood.empty()) {
        if (version == SoapVersion::k11) {
            not_understood.clear();  // SOAP 1.1 has no header naming the blocks
        }
        return EnvelopeFault{"MustUnderstand", "A header block that must be understood is not",
                             std::move(not_understood)};
    }
    return std::nullopt;
}

// The operation element of the envelope; throws std::invalid_argument.
const xmlNode* OperationOf(const xmlNode* envelope, SoapVersion version) {
    const xmlNode* body = X::Child(envelope, "Body");
    if (!body || X::NamespaceUri(body) != FlavorOf(version).envelope_namespace) {
        throw std::invalid_argument("The envelope has no body");
    }
    const xmlNode* operation = X::FirstElement(body);
    if (!operation) {
        throw std::invalid_argument("The body holds no operation");
    }
    return operation;
}

}  // namespace

SoapVersion SoapEndpoint::VersionOf(std::string_view content_type) {
    // For example, "Text/XML ; charset=utf-8" is cut at the semicolon to "Text/XML ", trimmed, and
    // lowered to "text/xml", which gives SOAP 1.1. Without a semicolon find returns npos and
    // substr keeps the whole text.
    const std::string_view media = content_type.substr(0, content_type.find(';'));
    const auto first = media.find_first_not_of(" \t");
    const auto last = media.find_last_not_of(" \t");
    // A blank or empty type has no first character, and substr at npos would throw; it becomes an
    // empty view and ends as SOAP 1.2.
    const std::string_view trimmed = first == std::string_view::npos
                                         ? std::string_view()
                                         : media.substr(first, last - first + 1);
    std::string lower(trimmed);
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char may hold.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "text/xml" ? SoapVersion::k11 : SoapVersion::k12;
}

std::string_view SoapEndpoint::ContentType(SoapVersion version) {
    return version == SoapVersion::k11 ? kContentType11 : kContentType;
}

SoapReply SoapEndpoint::SenderFault(int status, std::string_view reason, SoapVersion version) {
    return Fault(status, "Sender", reason, version);
}

SoapReply SoapEndpoint::ReceiverFault(std::string_view reason, SoapVersion version) {
    return Fault(500, "Receiver", reason, version);
}

void SoapEndpoint::Handle(std::string_view request, SoapVersion version, const Done& done) const {
    Run(request, version, done, false);
}

bool SoapEndpoint::HandleFromMemory(std::string_view request, SoapVersion version,
                                    const Done& done) const {
    // A report is not parsed twice: without either name its body cannot be one of those.
    if (request.find("ScoreSysInfo") == std::string_view::npos &&
        request.find("ReqXml") == std::string_view::npos) {
        return false;
    }
    return Run(request, version, done, true);
}

bool SoapEndpoint::AnswersFromMemory(const xmlNode* operation) const {
    const std::string_view name = X::LocalName(operation);
    return X::NamespaceUri(operation) == kServiceNamespace &&
           (name == "ScoreSysInfo" || name == "ReqXml") && storage_.CatalogueFresh();
}

bool SoapEndpoint::Run(std::string_view request, SoapVersion version, const Done& done,
                       bool from_memory) const {
    std::optional<SoapReply> reply;
    try {
        const XmlDocument xml(request);
        if (std::optional<EnvelopeFault> fault = CheckEnvelope(xml.Root(), version)) {
            // Faults other than the sender's own mistakes go with status 500.
            reply = Fault(500, fault->code, fault->reason, version, fault->header);
        } else {
            const xmlNode* operation = OperationOf(xml.Root(), version);
            if (from_memory && !AnswersFromMemory(operation)) {
                return false;
            }
            reply = Dispatch(operation, version, done);
        }
    } catch (const std::invalid_argument& e) {
        reply = SenderFault(400, e.what(), version);
    } catch (const std::runtime_error& e) {
        // Only the envelope parse raises runtime_error before dispatch; storage failures are
        // turned into Receiver faults inside Dispatch.
        reply = SenderFault(400, e.what(), version);
    } catch (const std::exception&) {
        reply = ReceiverFault("Internal error", version);
    }
    if (reply) {
        done(std::move(*reply));
    }
    return true;
}

SoapReply SoapEndpoint::Handle(std::string_view request, SoapVersion version) const {
    std::promise<SoapReply> answered;
    auto reply = answered.get_future();
    Handle(request, version,
           [&answered](SoapReply answer) { answered.set_value(std::move(answer)); });
    return reply.get();
}

std::optional<SoapReply> SoapEndpoint::Dispatch(const xmlNode* operation, SoapVersion version,
                                                const Done& done) const {
    const std::string_view name = X::LocalName(operation);
    if (X::NamespaceUri(operation) != kServiceNamespace) {
        throw std::invalid_argument("Unknown operation namespace");
    }
    const std::string data = X::ChildText(operation, "data");
    if (name == "LoadXmlDoc") {
        Report report = ReportReader::Read(X::ChildText(operation, "type"), data);
        const ReportKind kind = report.type;
        storage_.AddReportAsync(std::move(report),
                                [done, kind, version](const StoreOutcome& outcome) {
                                    done(Stored(outcome, kind, version));
                                });
        return std::nullopt;
    }
    if (name == "ScoreSysInfo") {
        try {
            return Response(name, EscapeXmlText(ScoreService(storage_).Answer(data)), version);
        } catch (const std::invalid_argument&) {
            throw;
        } catch (const StorageUnavailable&) {
            ServiceMetrics::Instance().CountStorageError();
            return Unavailable(version);
        } catch (const std::exception&) {
            ServiceMetrics::Instance().CountStorageError();
            return ReceiverFault("The scores could not be read", version);
        }
    }
    if (name == "ReqXml") {
        try {
            const auto test = storage_.FindTest(data);
            SoapReply reply = Response(
                name, test ? EscapeXmlText(RequirementsDocument::Write(*test)) : "", version);
            if (!test) {
                // Still no requirements for the page, but the request log names the test, so an
                // operator sees mistyped or missing ids.
                reply.reason = "no test '" + data + "' in the catalogue";
            }
            return reply;
        } catch (const StorageUnavailable&) {
            ServiceMetrics::Instance().CountStorageError();
            return Unavailable(version);
        } catch (const std::exception&) {
            ServiceMetrics::Instance().CountStorageError();
            return ReceiverFault("The requirements could not be read", version);
        }
    }
    throw std::invalid_argument("Unknown operation: " + std::string(name));
}

// Fills the service address into a fixed template. The names in it must stay in step with Dispatch
// and Response: a new operation needs its request and response elements, two messages, a portType
// entry and an entry in both bindings.
std::string SoapEndpoint::Wsdl(std::string_view location) {
    std::string wsdl = R"(<?xml version="1.0" encoding="utf-8"?>
<wsdl:definitions xmlns:wsdl="http://schemas.xmlsoap.org/wsdl/"
    xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/"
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
  <wsdl:binding name="KVOWebServiceSoap" type="tns:KVOWebServiceSoap">
    <soap:binding transport="http://schemas.xmlsoap.org/soap/http"/>
    <wsdl:operation name="LoadXmlDoc"><soap:operation soapAction="http://Kelvora/LoadXmlDoc" style="document"/>
      <wsdl:input><soap:body use="literal"/></wsdl:input><wsdl:output><soap:body use="literal"/></wsdl:output></wsdl:operation>
    <wsdl:operation name="ScoreSysInfo"><soap:operation soapAction="http://Kelvora/ScoreSysInfo" style="document"/>
      <wsdl:input><soap:body use="literal"/></wsdl:input><wsdl:output><soap:body use="literal"/></wsdl:output></wsdl:operation>
    <wsdl:operation name="ReqXml"><soap:operation soapAction="http://Kelvora/ReqXml" style="document"/>
      <wsdl:input><soap:body use="literal"/></wsdl:input><wsdl:output><soap:body use="literal"/></wsdl:output></wsdl:operation>
  </wsdl:binding>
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
    <wsdl:port name="KVOWebServiceSoap" binding="tns:KVOWebServiceSoap">
      <soap:address location="%LOCATION%"/>
    </wsdl:port>
    <wsdl:port name="KVOWebServiceSoap12" binding="tns:KVOWebServiceSoap12">
      <soap12:address location="%LOCATION%"/>
    </wsdl:port>
  </wsdl:service>
</wsdl:definitions>
)";
    const std::string placeholder = "%LOCATION%";
    const std::string escaped = EscapeDocumentText(location);
    // Replaces the placeholder in both ports. The search resumes behind the inserted text, so a
    // location that itself contains %LOCATION% is not expanded again, which would never end.
    for (size_t at = wsdl.find(placeholder); at != std::string::npos;
         at = wsdl.find(placeholder, at + escaped.size())) {
        wsdl.replace(at, placeholder.size(), escaped);
    }
    return wsdl;
}

}  // namespace kvo::service
