/*
 * Builds request text by plain concatenation, so whatever a caller hands the envelope builders
 * lands in the XML as it stands. ControlEnvelope is the frame that both report builders wrap.
 * Escaping and decoding both run on ReplaceAll, one entity at a time, and the order of those
 * passes decides the result.
 */
#include "soap_client.h"

#include <array>
#include <utility>

namespace kvo::service::testing {

namespace {

// Goes left to right once and never rescans what it put in, so "&amp;amp;" becomes "&amp;", not
// "&". `from` must not be empty, or the search would never advance.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    size_t at = 0;
    for (size_t found; (found = text.find(from, at)) != std::string::npos;
         at = found + from.size()) {
        out.append(text, at, found - at);
        out += to;
    }
    out.append(text, at);
    text = std::move(out);
}

}  // namespace

std::string ControlEnvelope(std::string_view operation_element) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope "
           "xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' "
           "xmlns:xsd='http://www.w3.org/2001/XMLSchema' "
           "xmlns:soap12='http://www.w3.org/2003/05/soap-envelope'><soap12:Body>" +
           std::string(operation_element) + "</soap12:Body></soap12:Envelope>";
}

std::string LoadXmlDocEnvelope(std::string_view type, std::string_view document) {
    return ControlEnvelope("<LoadXmlDoc xmlns=\"http://Kelvora/\"><type>" + std::string(type) +
                           "</type><data><![CDATA[" + std::string(document) +
                           "]]></data></LoadXmlDoc>");
}

std::string SessionReportRequest(const std::string& session_id) {
    const std::string body = ControlEnvelope(
        "<LoadXmlDoc xmlns=\"http://Kelvora/\"><type>s</type><data><![CDATA[<session><session_id>" +
        session_id + "</session_id></session>]]></data></LoadXmlDoc>");
    return "POST /kelvora.ws/KVOWebService.asmx HTTP/1.1\r\nHost: x\r\n"
           "Content-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string TransportEscape(std::string_view text) {
    std::string out(text);
    // The ampersand goes first; later it would escape the other entities again, "&lt;" becoming
    // "&amp;lt;".
    ReplaceAll(out, "&", "&amp;");
    ReplaceAll(out, "'", "&apos;");
    ReplaceAll(out, "\"", "&quot;");
    ReplaceAll(out, "<", "&lt;");
    ReplaceAll(out, ">", "&gt;");
    return out;
}

std::string ControlResult(const std::string& response, std::string_view open,
                          std::string_view close) {
    const size_t start = response.find(open);
    const size_t end = response.find(close);
    if (start == std::string::npos || end == std::string::npos) {
        return {};
    }
    // For "<r>ab</r>" start is 0 and end is 5, so 5 - 3 - 0 = 2 characters are taken.
    std::string result = response.substr(start + open.size(), end - open.size() - start);
    // With "&amp;" first, a doubly escaped "&amp;lt;" ends as "<".
    constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kPasses = {
        {{"&amp;", "&"}, {"&apos;", "'"}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}}};
    for (const auto& [from, to] : kPasses) {
        ReplaceAll(result, from, to);
    }
    return result;
}

}  // namespace kvo::service::testing
