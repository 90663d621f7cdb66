/*
 * Holds one test's results as a single shared object, fills them from XML and renders them as a
 * script literal or as session XML. ReadXML discards the old state and loads a document;
 * AddRequestedItems then adds what was asked for but not answered, so it has to run after ReadXML.
 * Both writers only read that state, and each returns a reference to its own member buffer, which
 * its next call overwrites. The tables kLevels and Summary() let reading, filling and writing
 * treat min, rec and opt in the same loops and order.
 */
#include "analysis/analysis_info.h"

#include <array>
#include <memory>
#include <optional>

#include <kvo/values.h>

#include "foundation/log.h"
#include "session/configuration.h"
#include "sysinfo/system_info.h"
#include "sysinfo/value_id.h"
#include "text_escape.h"
#include "xml_parser.h"

namespace kvo {

namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
// The processor speed is shown with the overclocked speed beside it, and an overclocked-speed
// item is rendered for the page under the processor speed's id.
using values::kCpuSpeedId;
constexpr std::string_view kOverclockedSpeedId = values::kCpuOverclockedSpeedId;

// The three requirement levels in document order, with where each lives in an item and in the
// test's summary.
struct Level {
    std::string_view tag;
    // A pointer to member, so item.*level.item_level picks this level out of whichever item is at
    // hand. An empty optional means the level is absent, which differs from a level whose texts
    // are empty.
    std::optional<RequirementLevel> TestItem::*item_level;
};
constexpr std::array<Level, 3> kLevels = {{
    {"min", &TestItem::min},
    {"rec", &TestItem::rec},
    {"opt", &TestItem::opt},
}};

// Holds a pointer rather than the object itself so that ResetForTesting can destroy the instance
// and Instance can build a new one.
std::unique_ptr<AnalysisInfo>& Slot() {
    static std::unique_ptr<AnalysisInfo> instance;
    return instance;
}

RequirementLevel Informational() {
    RequirementLevel level;
    level.result = "Info";
    return level;
}

// Reads element `name` among the cursor's children into `out` and returns to `bookmark`.
void ReadChildText(XMLParser& parser, const std::string& name, const std::string& bookmark,
                   std::string& out) {
    // When the element is missing, `out` keeps its former value, so callers pass strings that are
    // already empty. The return to the bookmark happens either way, which lets the next lookup
    // start from a known place.
    if (parser.FindElement(name)) {
        out = parser.GetText();
    }
    parser.GoToBookmark(bookmark);
}

// For the processor speed, "3.0 GHz" with an overclocked speed of "3.4 GHz" becomes "3.0 GHz
// Performance Rated at 3.4 GHz"; other ids, or an empty overclocked speed, leave the text as it
// is.
std::string ItemValue(const std::string& id, const std::string& text) {
    if (id != kCpuSpeedId) {
        return text;
    }
    const std::string& rated = SystemInfo::Instance().GetValueById(kOverclockedSpeedId);
    return rated.empty() ? text : text + " Performance Rated at " + rated;
}

// Strings are in single quotes, so the result is a script object literal and not strict JSON. Only
// `text` is escaped; `key` and `after` go out raw and must be fixed strings. Key "id", text "a"
// and after "}" give 'id':'a'}.
void AppendJsonPair(std::string& out, std::string_view key, std::string_view text,
                    std::string_view after) {
    out.append("'").append(key).append("':'");
    AppendScriptString(out, text);
    out.append("'").append(after);
}

// An empty text still writes both tags. The tag name is not escaped.
void AppendXmlElement(std::string& out, std::string_view tag, std::string_view text) {
    out.append("<").append(tag).append(">");
    AppendXmlText(out, text);
    out.append("</").append(tag).append(">");
}

}  // namespace

AnalysisInfo& AnalysisInfo::Instance() {
    auto& slot = Slot();
    if (!slot) {
        slot.reset(new AnalysisInfo());
    }
    return *slot;
}

// References obtained from Instance, WriteJSON or WriteSessionXML dangle after this call.
void AnalysisInfo::ResetForTesting() {
    Slot().reset();
}

AnalysisInfo::AnalysisInfo() = default;
AnalysisInfo::~AnalysisInfo() = default;

// The entries point into this object's own members, so writing through them changes the summary
// itself. The order here is the order in which both writers put out the levels.
std::array<AnalysisInfo::SummaryLevel, 3> AnalysisInfo::Summary() {
    return {{
        {"min", &minScore_, &minResult_, &minAnalysis_},
        {"rec", &recScore_, &recResult_, &recAnalysis_},
        {"opt", &optScore_, &optResult_, &optAnalysis_},
    }};
}

// The two output buffers are left alone, since each writer empties its own before use.
void AnalysisInfo::Clear() {
    items_.clear();
    id_.clear();
    description_.clear();
    for (const SummaryLevel& level : Summary()) {
        level.score->clear();
        level.result->clear();
        level.analysis->clear();
    }
}

TestItem* AnalysisInfo::FindItem(std::string_view id) {
    for (TestItem& item : items_) {
        if (item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

TestItem* AnalysisInfo::FindRequested(const ValueID& value_id) {
    if (!value_id.Id().empty()) {
        return FindItem(value_id.Id());
    }
    // Values the vocabulary does not know share the empty id; their names tell them apart.
    const std::string& name = value_id.GetFullName();
    // An item that has an id is passed over even if its name matches, because a known value must
    // be found by id.
    for (TestItem& item : items_) {
        if (item.id.empty() && item.name == name) {
            return &item;
        }
    }
    return nullptr;
}

void AnalysisInfo::ReadXML(std::string_view document) {
    auto scope = logging::Scope::Open("kvo::AnalysisInfo::ReadXML");
    // Cleared before parsing, so a document that fails or holds no test leaves nothing of the
    // previous one behind.
    Clear();
    try {
        ReadTest(document);
    } catch (...) {
        // The exception ends here, and whatever ReadTest stored before it stays, so callers may
        // see a partial result.
        KVO_LOG(logging::kErr) << "Caught exception.";
    }
    KVO_LOG(logging::kTrace) << "Got records: " << items_.size();
}

// Descends by bookmarks: each section marks its element, reads children from there and goes back
// before looking for the next. An early return leaves the fields not yet reached empty.
void AnalysisInfo::ReadTest(std::string_view document) {
    XMLParser parser{std::string(document)};
    if (!parser.FindElement("tests") || !parser.FindElement("test")) {
        return;
    }
    parser.SetBookmark("test");
    id_ = parser.GetAttribute("id");
    ReadChildText(parser, "description", "test", description_);

    if (parser.FindElement("summary")) {
        parser.SetBookmark("summary");
        for (const SummaryLevel& level : Summary()) {
            // The previous round may have stopped inside its level's analysis, so each round
            // starts again from the summary.
            parser.GoToBookmark("summary");
            const std::string tag(level.tag);
            if (parser.FindElement(tag)) {
                parser.SetBookmark(tag);
                ReadChildText(parser, "score", tag, *level.score);
                ReadChildText(parser, "result", tag, *level.result);
                if (parser.FindElement("analysis")) {
                    *level.analysis = parser.GetText();
                }
            }
        }
        // Without this return, "system" would be looked for from inside the summary.
        parser.GoToBookmark("test");
    }

    if (!parser.FindElement("system") || !parser.FindElement("item")) {
        return;
    }
    do {
        // The name is reused, so the bookmark moves on with each item. Going back to it at the end
        // of the body lets FindNextElement continue from the item and not from within its
        // requirement.
        parser.SetBookmark("item");
        TestItem& item = items_.emplace_back();
        item.id = parser.GetAttribute("id");
        item.name = parser.GetAttribute("name");
        if (parser.FindElement("value")) {
            // Relies on item.id having been read above, since the id decides whether the
            // overclocked speed is appended.
            item.value = ItemValue(item.id, parser.GetText());
        }
        parser.GoToBookmark("item");
        if (parser.FindElement("requirement")) {
            parser.SetBookmark("requirement");
            for (const Level& level : kLevels) {
                parser.GoToBookmark("requirement");
                const std::string tag(level.tag);
                if (!parser.FindElement(tag)) {
                    continue;
                }
                // Engages the optional even if the element has no children, so AddRequestedItems
                // won't replace this level with an "Info" one.
                RequirementLevel& read = (item.*level.item_level).emplace();
                parser.SetBookmark(tag);
                ReadChildText(parser, "description", tag, read.description);
                ReadChildText(parser, "score", tag, read.score);
                if (parser.FindElement("result")) {
                    read.result = parser.GetText();
                }
            }
        }
        parser.GoToBookmark("item");
    } while (parser.FindNextElement("item"));
}

// Completes the loaded items with those the request names. Unlike ReadXML it catches nothing, so
// an exception raised here reaches the caller.
void AnalysisInfo::AddRequestedItems(std::string_view request) {
    XMLParser parser{std::string(request)};
    if (!parser.FindElement("tests") || !parser.FindElement("test")) {
        return;
    }
    parser.SetBookmark("test");
    if (!parser.FindElement("item")) {
        return;
    }
    do {
        const ValueID value_id(std::string(parser.GetAttribute("id")));
        // An item already held keeps its value and its own levels; only missing levels become
        // "Info". Items added earlier in this loop are found too, so a value requested twice
        // appears once.
        if (TestItem* held = FindRequested(value_id)) {
            for (const Level& level : kLevels) {
                auto& present = held->*level.item_level;
                if (!present) {
                    present = Informational();
                }
            }
            // In a do-while, continue goes to the condition, so the cursor still advances to the
            // next item.
            continue;
        }
        TestItem& added = items_.emplace_back();
        added.id = value_id.Id();
        added.name = value_id.GetFullName();
        // The value comes from the system information as it is, without the overclocked addition
        // that ItemValue makes for items read from a document.
        added.value = SystemInfo::Instance().GetValue(value_id);
        for (const Level& level : kLevels) {
            added.*level.item_level = Informational();
        }
    } while (parser.FindNextElement("item"));
}

const std::string& AnalysisInfo::WriteJSON() {
    auto scope = logging::Scope::Open("kvo::AnalysisInfo::WriteJSON");
    std::string& out = json_buffer_;
    out.clear();
    out.append("{'tests':[\r\n{'test':\r\n{");
    AppendJsonPair(out, "id", id_, ",\r\n");
    AppendJsonPair(out, "description", description_, ",\r\n");
    out.append("'summary':\r\n{");
    bool first_summary = true;
    for (const SummaryLevel& level : Summary()) {
        // The separator goes before each entry but the first, so no trailing comma is left.
        out.append(first_summary ? "'" : ",\r\n'").append(level.tag).append("':\r\n{");
        first_summary = false;
        AppendJsonPair(out, "score", *level.score, ",\r\n");
        // The reason is written only when the plug-in gave one, so ordinary answers keep
        // their shape.
        if (level.analysis->empty()) {
            AppendJsonPair(out, "result", *level.result, "}");
        } else {
            AppendJsonPair(out, "result", *level.result, ",\r\n");
            AppendJsonPair(out, "analysis", *level.analysis, "}");
        }
    }
    out.append("\r\n},'system':\r\n{'items':[\r\n");
    bool first_item = true;
    for (const TestItem& item : items_) {
        out.append(first_item ? "{" : ",{");
        first_item = false;
        // The id is swapped in this output only; the stored item and the session XML keep the
        // overclocked-speed id.
        AppendJsonPair(out, "id", item.id == kOverclockedSpeedId ? kCpuSpeedId : item.id, ",\r\n");
        AppendJsonPair(out, "name", item.name, ",\r\n");
        AppendJsonPair(out, "value", item.value, ",\r\n");
        out.append("'requirement':{\r\n");
        bool first_level = true;
        for (const Level& level : kLevels) {
            // Absent levels are left out, so an item with none gets an empty requirement object.
            const auto& present = item.*level.item_level;
            if (!present) {
                continue;
            }
            out.append(first_level ? "'" : ",'").append(level.tag).append("':{");
            first_level = false;
            AppendJsonPair(out, "description", present->description, ",\r\n");
            AppendJsonPair(out, "score", present->score, ",\r\n");
            AppendJsonPair(out, "result", present->result, ",\r\n");
            AppendJsonPair(out, "analysis", present->analysis, "\r\n");
            out.append("}");
        }
        out.append("}}");
    }
    // Closes, in turn, the items array, system, test, the array element around it, the tests array
    // and the whole object.
    out.append("]}}}]}");
    return out;
}

// Writes the same state as WriteJSON with the session id added, but without the test's
// description.
const std::string& AnalysisInfo::WriteSessionXML() {
    auto scope = logging::Scope::Open("kvo::AnalysisInfo::WriteSessionXML");
    const std::string session_id = Configuration::Instance().Get("session_id");
    std::string& out = session_buffer_;
    out.clear();
    out.append(kDeclaration).append("<tests>");
    AppendXmlElement(out, "session_id", session_id);
    out.append("<test id=\"");
    AppendXmlAttribute(out, id_, '"');
    out.append("\"><summary>");
    for (const SummaryLevel& level : Summary()) {
        out.append("<").append(level.tag).append(">");
        AppendXmlElement(out, "score", *level.score);
        AppendXmlElement(out, "result", *level.result);
        if (!level.analysis->empty()) {
            AppendXmlElement(out, "analysis", *level.analysis);
        }
        out.append("</").append(level.tag).append(">");
    }
    out.append("</summary><system>");
    for (const TestItem& item : items_) {
        out.append("<item id='");
        // The quote passed must match the one written around the value: single here, double for
        // the test's id above.
        AppendXmlAttribute(out, item.id, '\'');
        out.append("' name='");
        AppendXmlAttribute(out, item.name, '\'');
        out.append("'>");
        AppendXmlElement(out, "value", item.value);
        out.append("<requirement>");
        for (const Level& level : kLevels) {
            const auto& present = item.*level.item_level;
            if (!present) {
                continue;
            }
            out.append("<").append(level.tag).append(">");
            AppendXmlElement(out, "description", present->description);
            AppendXmlElement(out, "score", present->score);
            AppendXmlElement(out, "result", present->result);
            AppendXmlElement(out, "analysis", present->analysis);
            out.append("</").append(level.tag).append(">");
        }
        out.append("</requirement></item>");
    }
    out.append("</system></test></tests>");
    return out;
}

}  // namespace kvo
