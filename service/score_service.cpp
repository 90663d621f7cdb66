/*
 * Looks up a score for each group of a request and builds the response from those that match.
 * Answer gets its tree from ParseRequest, which tries the text as it is, then with bare ampersands
 * escaped, then with the parser's recovery. The group's id picks the catalogue lookup, and
 * CpuBrand shortens a CPU's text beforehand. Groups with other ids or no match are left out of the
 * response.
 */
#include "score_service.h"

#include <cctype>
#include <memory>
#include <optional>
#include <stdexcept>

#include <kvo/values.h>

#include "wire_text.h"
#include "xml_document.h"

namespace kvo::service {

namespace {

using X = XmlDocument;

constexpr std::string_view kGpuId = values::kVideoChipsetId;
constexpr std::string_view kCpuId = values::kCpuNameId;
constexpr std::string_view kOsId = values::kOsNameId;

// Expects text to begin at an ampersand. In "&lt;" the name is "lt" and passes; in "&T; x" it is
// "T", no known entity, so that ampersand counts as bare.
bool StartsEntity(std::string_view text) {
    const auto end = text.find(';');
    // Below 2 there is no name, as in "&;". The highest character reference, "&#1114111;", has its
    // semicolon at 9 and so fits the limit.
    if (end == std::string_view::npos || end < 2 || end > 10) {
        return false;
    }
    const std::string_view name = text.substr(1, end - 1);
    if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos") {
        return true;
    }
    if (name[0] != '#') {
        return false;
    }
    const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) {
        return false;
    }
    for (const char c : digits) {
        const bool ok =
            hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The control puts record texts into the request unchanged, so "AT&T" may stand bare.
std::string EscapeBareAmpersands(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && !StartsEntity(text.substr(i))) {
            // "AT&T &lt;" becomes "AT&amp;T &lt;": entities already written aren't escaped twice.
            out += "&amp;";
        } else {
            out += text[i];
        }
    }
    return out;
}

// Strict parsing comes first so that a well-formed request is read unaltered; the repairs are only
// for text the parser refused.
std::unique_ptr<XmlDocument> ParseRequest(const std::string& request) {
    try {
        return std::make_unique<XmlDocument>(request);
    } catch (const std::runtime_error&) {
    }
    const std::string repaired = EscapeBareAmpersands(request);
    try {
        return std::make_unique<XmlDocument>(repaired);
    } catch (const std::runtime_error&) {
    }
    // A stray "<" in a record text: keep what the parser can repair rather than score nothing.
    try {
        return std::make_unique<XmlDocument>(repaired, /*recover=*/true);
    } catch (const std::runtime_error&) {
        throw std::invalid_argument("Malformed score request");
    }
}

}  // namespace

std::string_view ScoreService::CpuBrand(std::string_view detail) {
    if (!detail.ends_with(')')) {
        return detail;
    }
    // The space matters: the brackets in "Intel(R) Core(TM)" have none before them, so they don't
    // count as the start of the note.
    const auto open = detail.rfind(" (");
    return open == std::string_view::npos ? detail : detail.substr(0, open);
}

std::string ScoreService::Answer(const std::string& request) const {
    const auto xml = ParseRequest(request);
    // The nodes belong to xml, which must therefore outlive the loop below.
    const xmlNode* system = xml->Root();
    if (X::LocalName(system) != "system") {
        throw std::invalid_argument("Not a score request");
    }

    std::string response = "<system>";
    for (const xmlNode* group : X::Children(system, "group")) {
        const std::string id = X::Attribute(group, "id");
        const std::string value = X::ChildText(group, "value");
        std::optional<ScoreMatch> match;
        if (id == kGpuId) {
            match = storage_.MatchGpu(X::ChildText(group, "vendor_id"),
                                      X::ChildText(group, "device_id"));
        } else if (id == kCpuId) {
            match = storage_.MatchText(ScoreKind::kCpu, std::string(CpuBrand(value)));
        } else if (id == kOsId) {
            match = storage_.MatchText(ScoreKind::kOs, value);
        }
        if (!match) {
            continue;
        }
        // The id and index are repeated from the request, so a score can be paired with its group
        // even when other groups are missing. The parser has undone their escaping, so they are
        // escaped again.
        response += "<group id=\"" + EscapeDocumentText(id) + "\" index=\"" +
                    EscapeDocumentText(X::Attribute(group, "index")) + "\"><score>" +
                    EscapeDocumentText(match->score) + "</score><id>" +
                    EscapeDocumentText(match->catalogue_id) + "</id></group>";
    }
    return response + "</system>";
}

}  // namespace kvo::service
