#include "service_page.h"

#include "text_escape.h"

namespace kvo::service {

namespace {

// A link whose address is also its text; the address comes from the client's Host header.
std::string Link(std::string_view address) {
    std::string link = "<a href=\"";
    // The address is escaped separately for each place it lands in: a raw quote would end the
    // attribute, a raw angle bracket in the text would start a tag.
    kvo::AppendXmlAttribute(link, address, '"');
    link += "\">";
    kvo::AppendXmlText(link, address);
    return link + "</a>";
}

}  // namespace

std::string ServicePage::Html(std::string_view endpoint, std::string_view demo,
                              std::string_view fleet) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<title>kvo-service</title></head><body>"
           "<h1>kvo-service " KVO_SERVICE_VERSION
           "</h1>"
           "<p>The web service of the kvo control: its configuration document, its signed setup "
           "programs and the SOAP operations LoadXmlDoc, ScoreSysInfo and ReqXml, in SOAP 1.2 "
           "and 1.1.</p><p>Service description (WSDL): " +
           Link(std::string(endpoint) + "?WSDL") + "</p><p>Demo page: " + Link(demo) +
           "</p><p>Fleet view (an operator token from <code>kvo-service token</code> signs in): " +
           Link(fleet) + "</p></body></html>\n";
}

}  // namespace kvo::service
