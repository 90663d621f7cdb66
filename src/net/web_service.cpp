#include "net/web_service.h"

#include <boost/algorithm/string/replace.hpp>

#include <charconv>
#include <optional>

#include "foundation/error.h"
#include "foundation/log.h"
#include "inet/wininet.h"
#include "net/internet_handle.h"
#include "net/server_address.h"
#include "net/transfer_clock.h"
#include "text_escape.h"

namespace kvo {

namespace {

constexpr DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_EXISTING_CONNECT |
                                INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION;
constexpr DWORD kBufferSize = 2000;

// Entities in the order they are decoded: &amp; first, so "&amp;lt;" becomes "<".
constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
    {"&amp;", "&"}, {"&apos;", "'"}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"},
};

// The static is shared by all objects, so a reference from GetResult changes with the next
// GetResult on any of them.
std::string& SharedResult() {
    static std::string result;
    return result;
}

// The status texts of an answer into `out`; false when the answer lacks it.
bool QueryStatus(HINTERNET request, DWORD level, std::string& out) {
    char buffer[kBufferSize] = {};
    DWORD length = kBufferSize;
    DWORD index = 0;
    if (!HttpQueryInfoA(request, level, buffer, &length, &index)) {
        return false;
    }
    out.assign(buffer, length);
    return true;
}

// Where the content of the first element named `local` (any namespace prefix) starts at or
// after `from`; npos when there is none.
std::size_t ContentOf(std::string_view text, std::string_view local, std::size_t from) {
    for (std::size_t open = text.find('<', from); open != std::string_view::npos;
         open = text.find('<', open + 1)) {
        // In an end tag the slash follows at once, so the name comes out empty and matches
        // nothing. Of "soap:Fault" the prefix and its colon are dropped below and "Fault" is
        // compared.
        std::size_t name_end = text.find_first_of(" \t\r\n/>", open + 1);
        if (name_end == std::string_view::npos) {
            return std::string_view::npos;
        }
        std::string_view name = text.substr(open + 1, name_end - open - 1);
        if (std::size_t colon = name.find(':'); colon != std::string_view::npos) {
            name.remove_prefix(colon + 1);
        }
        std::size_t close = text.find('>', name_end);
        // An element closed within its own tag has no content, so the search goes on past it.
        if (name == local && close != std::string_view::npos && text[close - 1] != '/') {
            return close + 1;
        }
    }
    return std::string_view::npos;
}

// The reason text of a SOAP fault in the answer, or none when the answer is no fault.
std::optional<std::string> FaultReason(std::string_view response) {
    std::size_t fault = ContentOf(response, "Fault", 0);
    if (fault == std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t reason = ContentOf(response, "Reason", fault);
    std::size_t text =
        reason == std::string_view::npos ? reason : ContentOf(response, "Text", reason);
    if (text == std::string_view::npos) {
        // An empty string still means a fault, one whose text was not found; nullopt means no
        // fault, and CheckAccepted treats the two differently.
        return std::string();
    }
    std::string out(response.substr(text, response.find('<', text) - text));
    WebService::DecodeEntities(out);
    return out;
}

// Raises when the service refused the request: an error status, or a SOAP fault in the answer.
void CheckAccepted(const std::string& status_code, const std::string& status_text,
                   std::string_view response) {
    // from_chars leaves the 0 in place when the code is empty or not a number, and then the fault
    // alone decides. A 404 raises without a fault, and a 200 raises with one.
    int status = 0;
    std::from_chars(status_code.data(), status_code.data() + status_code.size(), status);
    std::optional<std::string> fault = FaultReason(response);
    if (status < 400 && !fault) {
        return;
    }
    std::string message = "The web service refused the request: HTTP " + status_code;
    if (!status_text.empty()) {
        message += " " + status_text;
    }
    if (fault) {
        message += ", fault: " + (fault->empty() ? std::string("(no reason given)") : *fault);
    }
    throw Error(message);
}

}  // namespace

WebService::WebService() = default;

WebService::~WebService() = default;

void WebService::SetHost(const std::string& host) {
    host_ = host;
}

void WebService::SetPath(const std::string& path) {
    path_ = path;
}

void WebService::SetTemplate(std::string request_template) {
    template_ = std::move(request_template);
}

void WebService::SetTags(std::string open, std::string close) {
    open_tag_ = std::move(open);
    close_tag_ = std::move(close);
}

std::string WebService::Frame(std::string_view operation, std::string_view content) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<soap12:Envelope xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance'"
        " xmlns:xsd='http://www.w3.org/2001/XMLSchema'"
        " xmlns:soap12='http://www.w3.org/2003/05/soap-envelope'><soap12:Body><";
    // Both arguments go in unescaped: operation must be a plain element name, since it also forms
    // the end tag, and content is markup that carries the placeholder.
    out.append(operation).append(" xmlns=\"http://Kelvora/\">").append(content);
    out.append("</").append(operation).append("></soap12:Body></soap12:Envelope>");
    return out;
}

std::string WebService::Body(const std::string& data) const {
    // Works on a copy, so template_ keeps its placeholder. Only the first placeholder is filled,
    // and the same characters inside the data are not expanded again.
    std::string body = template_;
    std::size_t at = body.find(kPlaceholder);
    if (at == std::string::npos) {
        return body;
    }
    switch (data_form_) {
        case DataForm::kAsGiven:
            body.replace(at, kPlaceholder.size(), data);
            break;
        case DataForm::kCdataContent:
            // A CDATA section cannot contain its own end mark. Each one in the data is split: its
            // two brackets stay in the current section and its last character starts a new one, so
            // an XML parser reads the original text back.
            body.replace(at, kPlaceholder.size(),
                         boost::algorithm::replace_all_copy(data, "]]>", "]]]]><![CDATA[>"));
            break;
        case DataForm::kXmlText:
            body.replace(at, kPlaceholder.size(), EscapeXmlText(data));
            break;
    }
    return body;
}

void WebService::Send(const std::string& data) {
    // Started before the session opens, so that connecting, sending and reading share one
    // deadline.
    TransferClock clock(bounds_);
    InternetHandle session(InternetOpenA("KV", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!session) {
        throw Error("Can't open Internet.");
    }
    clock.Bound(session.get());
    const ServerAddress server = ServerAddress::Parse(host_);
    InternetHandle connection(InternetConnectA(session.get(), server.name.c_str(), server.port, "",
                                               "", INTERNET_SERVICE_HTTP, INTERNET_FLAG_NO_AUTH,
                                               0));
    if (!connection) {
        throw Error("Can't open Internet connection.");
    }
    LPCSTR accept_types[] = {"text/*", nullptr};
    InternetHandle request(HttpOpenRequestA(connection.get(), "POST", path_.c_str(), "HTTP/1.1",
                                            nullptr, accept_types, kRequestFlags, 0));
    if (!request) {
        throw Error("Can't open Internet request.");
    }
    // Content-Length counts the bytes after escaping, so the body must be complete before the
    // headers are written.
    std::string body = Body(data);
    const std::string headers =
        "Content-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
        std::to_string(body.size());
    if (!HttpSendRequestA(request.get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                          body.data(), static_cast<DWORD>(body.size()))) {
        clock.CheckTime();
        throw Error("Can't send Internet request.");
    }
    if (!QueryStatus(request.get(), HTTP_QUERY_STATUS_CODE, status_code_)) {
        KVO_LOG(logging::kErr) << "Can't get status.";
    }
    if (!QueryStatus(request.get(), HTTP_QUERY_STATUS_TEXT, status_text_)) {
        KVO_LOG(logging::kErr) << "Can't get data.";
    }
    response_.clear();
    char chunk[kBufferSize];
    DWORD delivered = 0;
    bool read = false;
    // The loop ends in two ways, which read tells apart afterwards: true with nothing delivered is
    // the end of the body, false is a failed read. The checks inside stop an oversized or slow
    // answer while it is still arriving.
    while ((read = InternetReadFile(request.get(), chunk, kBufferSize, &delivered)) &&
           delivered != 0) {
        response_.append(chunk, delivered);
        clock.CheckSize(response_.size());
        clock.CheckTime();
    }
    clock.CheckSize(response_.size());
    read ? clock.CheckTime() : clock.CheckFailedRead();
    KVO_LOG(logging::kTrace) << "Result: " << logging::Excerpt{response_};
    // Comes after the trace line, so the answer of a refused request is logged before this raises.
    CheckAccepted(status_code_, status_text_, response_);
    KVO_LOG(logging::kTrace) << "Successfully sent data.";
}

bool WebService::CutResult(std::string_view response, std::string_view open, std::string_view close,
                           std::string& result) {
    std::size_t open_at = response.find(open);
    std::size_t close_at = response.find(close);
    if (open_at == std::string_view::npos || close_at == std::string_view::npos) {
        return false;
    }
    // With "(" and ")" as tags, "x(ab)y" has open_at 1 and close_at 4, so start is 2, count is 2
    // and the result is "ab".
    std::size_t start = open_at + open.size();
    // A close tag before the open tag's end leaves the result running to the end.
    std::size_t count = close_at >= start ? close_at - start : std::string_view::npos;
    result.assign(response.substr(start, count));
    return true;
}

void WebService::DecodeEntities(std::string& text) {
    for (const auto& [entity, character] : kEntities) {
        boost::algorithm::replace_all(text, entity, character);
    }
}

const std::string& WebService::GetResult() {
    std::string& result = SharedResult();
    // Emptied before the checks, so a failure returns an empty text and not the result of an
    // earlier call.
    result.clear();
    if (open_tag_.empty() || close_tag_.empty() || response_.empty()) {
        KVO_LOG(logging::kErr) << "Problem with properties.";
        return result;
    }
    if (!CutResult(response_, open_tag_, close_tag_, result)) {
        KVO_LOG(logging::kErr) << "Couldn't find tags.";
        return result;
    }
    // Decoding follows the cut, so escaped markup inside the result cannot be taken for the tags.
    DecodeEntities(result);
    return result;
}

}  // namespace kvo
