/*
 * Sends the rated records of a snapshot to the scoring service and writes the answers back into
 * the same snapshot. Run drives the steps in order: build the XML request, escape it for the SOAP
 * body, post it, apply the result. The snapshot is the only state, and both directions address its
 * records by id and index. An empty result holds no system element, so the records then stay as
 * they were.
 */
#include "sysinfo/score_exchange.h"

#include <charconv>
#include <cstdint>

#include <kvo/values.h>

#include "foundation/log.h"
#include "net/score_sys_info_ws.h"
#include "session/web_service_post.h"
#include "sysinfo/detection_text.h"
#include "sysinfo/system_info.h"
#include "text_escape.h"
#include "xml_parser.h"

namespace kvo {

namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
constexpr std::string_view kChipsetId = values::kVideoChipsetId;
constexpr std::string_view kVendorId = values::kVideoVendorId;
constexpr std::string_view kDeviceId = values::kVideoDeviceId;
using values::kCpuNameId;
using values::kOsNameId;
using values::kVideoNameId;

void AppendGroup(std::string& out, std::string_view id, std::int32_t index, std::string_view vendor,
                 std::string_view device, std::string_view value) {
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, index).ptr;
    out.append("<group id=\"").append(id).append("\" index=\"").append(digits, end);
    out.append("\"><vendor_id>");
    AppendXmlText(out, vendor);
    out.append("</vendor_id><device_id>");
    AppendXmlText(out, device);
    out.append("</device_id><value>");
    AppendXmlText(out, value);
    out.append("</value></group>");
}

// The view points into the record or at the fallback and must not outlive either. A record that
// exists with an empty value gives the empty text, not the fallback.
std::string_view ValueOr(const SystemInfo& snapshot, std::string_view id, std::int32_t index,
                         std::string_view fallback) {
    const ValueRecord* record = snapshot.FindFirst(id, index);
    return record == nullptr ? fallback : std::string_view(record->value);
}

// The ScoreSysInfo post; an empty result when it fails with a message.
std::string Post(const std::string& data) {
    ScoreSysInfoWS service;
    return PostToWebService(service, data) ? std::string(service.GetResult()) : std::string();
}

}  // namespace

std::string ScoreExchange::BuildRequest(const SystemInfo& snapshot) {
    std::string out = "<system>";
    // One of the three kinds is enough to go on, but a gap ends the loop: with records at 0, 1 and
    // 3 only, it stops at 2 and instance 3 is not sent.
    for (std::int32_t i = 0;; ++i) {
        const ValueRecord* chipset = snapshot.FindFirst(kChipsetId, i);
        const ValueRecord* cpu = snapshot.FindFirst(kCpuNameId, i);
        const ValueRecord* os = snapshot.FindFirst(kOsNameId, i);
        if (chipset == nullptr && cpu == nullptr && os == nullptr) {
            break;
        }
        // Vendor and device ids are separate records under the chipset's index; each falls back to
        // "0" when missing.
        if (chipset != nullptr) {
            AppendGroup(out, kChipsetId, i, ValueOr(snapshot, kVendorId, i, "0"),
                        ValueOr(snapshot, kDeviceId, i, "0"), chipset->detail);
        }
        if (cpu != nullptr) {
            AppendGroup(out, kCpuNameId, i, "0", "0", cpu->detail);
        }
        // The operating system goes out by its value, where chipset and processor send their
        // detail text.
        if (os != nullptr) {
            AppendGroup(out, kOsNameId, i, "0", "0", os->value);
        }
    }
    out.append("</system>");
    return out;
}

// Record texts were already escaped once by BuildRequest, so an ampersand in a record is &amp; in
// the document and &amp;amp; after this second layer.
std::string ScoreExchange::EscapeForTransport(std::string_view document) {
    // One pass gives what the five replacements in turn give: each entity is made once, from
    // the original byte, since the ampersand is replaced before the others make theirs.
    std::string out;
    out.reserve(document.size() + document.size() / 4);
    for (char c : document) {
        switch (c) {
            case '&':
                out.append("&amp;");
                break;
            case '\'':
                out.append("&apos;");
                break;
            case '"':
                out.append("&quot;");
                break;
            case '<':
                out.append("&lt;");
                break;
            case '>':
                out.append("&gt;");
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

void ScoreExchange::ApplyResponse(SystemInfo& snapshot, std::string_view result) {
    std::string document(kDeclaration);
    document.append(result);
    logging::Dump("qqqqqqqqqqqqq", document);
    XMLParser parser(document);
    if (!parser.FindElement("system")) {
        return;
    }
    parser.SetBookmark("system");
    if (!parser.FindElement("group")) {
        return;
    }
    do {
        parser.SetBookmark("group");
        const std::string id = parser.GetAttribute("id");
        const std::int32_t index = DetectionText::ToIndex(parser.GetAttribute("index"));
        // A group whose id and index match no record is passed over. Where score or id is not
        // found, that field keeps its earlier text.
        if (ValueRecord* record = snapshot.FindFirst(id, index)) {
            if (parser.FindElement("score")) {
                record->score = parser.GetText();
            }
            // The search for the score moved the parser, so it returns to the group before looking
            // for the id.
            parser.GoToBookmark("group");
            if (parser.FindElement("id")) {
                record->cid = parser.GetText();
            }
            // An answer for the video name also rates the chipset of the same index. A later group
            // for that chipset overwrites the copy, since groups apply in document order.
            if (record->id == kVideoNameId) {
                if (ValueRecord* chipset = snapshot.FindFirst(kChipsetId, index)) {
                    chipset->score = record->score;
                    chipset->cid = record->cid;
                }
            }
        }
        parser.GoToBookmark("group");
    } while (parser.FindNextElement("group"));
}

void ScoreExchange::Run(SystemInfo& snapshot) {
    const std::string request = BuildRequest(snapshot);
    logging::Dump("Post", request);
    const std::string result = Post(EscapeForTransport(request));
    ApplyResponse(snapshot, result);
    KVO_LOG(logging::kTrace) << "Results of score request: " << logging::Excerpt{result};
}

}  // namespace kvo
