// What the control does with the service's SOAP answers, written out for the tests: the request
// frame it sends, and how it cuts a result out of the answer (first open tag, first close tag)
// and decodes it in five passes.
#pragma once

#include <string>
#include <string_view>

namespace kvo::service::testing {

// The control's request document around one operation element.
std::string ControlEnvelope(std::string_view operation_element);

// The control's LoadXmlDoc request of a report of that type ("s", "i", "t") and document.
std::string LoadXmlDocEnvelope(std::string_view type, std::string_view document);

// The whole HTTP request that reports a session with that id (LoadXmlDoc type "s"), as the
// control posts it on a kept-alive connection.
std::string SessionReportRequest(const std::string& session_id);

// The control's transport escaping of the score request.
std::string TransportEscape(std::string_view text);

// The result between the first `open` and the first `close` tag, decoded in five passes.
std::string ControlResult(const std::string& response, std::string_view open,
                          std::string_view close);

}  // namespace kvo::service::testing
