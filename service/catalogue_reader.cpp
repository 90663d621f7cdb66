/*
 * Turns catalogue XML into tests with their requirement items, or into score entries, both in
 * document order. Each reader parses the whole text, checks the name of the document element and
 * fills a local vector, so a refusal anywhere throws and the caller never gets a partial list.
 * Tests go down through ReadItem, which hands every level to the analysis code's own reader before
 * keeping it. A text naming the place grows on the way down, so an error tells which test, item
 * and level it concerns.
 */
#include "catalogue_reader.h"

#include <algorithm>
#include <array>
#include <set>
#include <stdexcept>
#include <string_view>

#include "requirements.h"
#include "xml_document.h"

namespace kvo::service {

namespace {

using X = XmlDocument;

constexpr std::array<std::string_view, 3> kLevels = {"min", "rec", "opt"};

template <size_t N>
bool OneOf(const std::array<std::string_view, N>& allowed, std::string_view text) {
    return std::find(allowed.begin(), allowed.end(), text) != allowed.end();
}

// The empty text needs its own test, since all_of holds for an empty range. Signs, blanks and
// decimal points fail; whether the number is in the vocabulary is not asked here.
bool IsNumber(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Being noreturn lets KindOf end in a call to it without a return value.
[[noreturn]] void Refuse(const std::string& where, const std::string& what) {
    throw std::runtime_error(where + ": " + what);
}

void CheckRoot(const XmlDocument& xml, std::string_view name) {
    if (X::LocalName(xml.Root()) != name) {
        throw std::runtime_error("The document element must be \"" + std::string(name) + "\"");
    }
}

// The analysis plug-in's own reading of the level, so a test imports only when the plug-in can
// judge every level of it: an op the value's kind takes (or none, for the kind's default) and a
// value that op can compare.
void CheckAsTheAnalysisDoes(const std::string& item_id, const Requirement& level,
                            const std::string& where) {
    // The result is dropped: only whether Read throws matters. Its error is rethrown with the
    // place in front, e.g. test "7", item 71063, level min, attribute op. Other exceptions pass
    // through unchanged.
    try {
        analysis::Requirement::Read(item_id, level.description, level.value, level.op, level.of);
    } catch (const analysis::RequirementsError& error) {
        Refuse(where + ", level " + level.level + ", attribute " + error.attribute(), error.what());
    }
}

RequirementItem ReadItem(const xmlNode* node, const std::string& where) {
    RequirementItem item{X::Attribute(node, "id"), X::Attribute(node, "name"), {}};
    if (!IsNumber(item.id)) {
        Refuse(where, "item id \"" + item.id + "\" is not a value id");
    }
    const std::string here = where + ", item " + item.id;
    std::set<std::string> seen;
    for (const xmlNode* child = node->children; child; child = child->next) {
        // Blanks and comments between elements are nodes of the tree too, and are skipped.
        if (child->type != XML_ELEMENT_NODE) {
            continue;
        }
        Requirement level{std::string(X::LocalName(child)), X::Attribute(child, "description"),
                          X::Attribute(child, "value"), X::Attribute(child, "op"),
                          X::Attribute(child, "of")};
        // Filled in before the check below, so the analysis reader judges the same "of" that is
        // stored with the level.
        if (level.of.empty()) {
            level.of = "value";
        }
        if (!OneOf(kLevels, level.level)) {
            Refuse(here, "unknown level \"" + level.level + "\"");
        }
        // Insert reports false for a name already seen. With the test above, an item holds at most
        // one each of min, rec and opt, in the order the document gives them.
        if (!seen.insert(level.level).second) {
            Refuse(here, "level " + level.level + " twice");
        }
        // Asks for the attribute's presence, not its content, so value="" gets past this test and
        // is left to the analysis check.
        if (!xmlHasProp(child, reinterpret_cast<const xmlChar*>("value"))) {
            Refuse(here, "level " + level.level + " has no value");
        }
        CheckAsTheAnalysisDoes(item.id, level, here);
        item.levels.push_back(std::move(level));
    }
    return item;
}

// The comparison is exact and case-sensitive, so "GPU" is refused like any other unknown element.
ScoreKind KindOf(std::string_view element, const std::string& where) {
    if (element == "gpu") {
        return ScoreKind::kGpu;
    }
    if (element == "cpu") {
        return ScoreKind::kCpu;
    }
    if (element == "os") {
        return ScoreKind::kOs;
    }
    Refuse(where, "unknown entry \"" + std::string(element) + "\"");
}

}  // namespace

std::vector<CatalogueTest> CatalogueReader::ReadTests(const std::string& text) {
    const XmlDocument xml(text);
    CheckRoot(xml, "tests");
    std::vector<CatalogueTest> tests;
    std::set<std::string> ids;
    for (const xmlNode* node : X::Children(xml.Root(), "test")) {
        CatalogueTest test{X::Attribute(node, "id"), X::Attribute(node, "description"), {}};
        const std::string where = "test \"" + test.id + "\"";
        if (test.id.empty()) {
            Refuse(where, "a test needs an id");
        }
        // The set spans the whole document, so a repeated id is refused wherever the two tests
        // stand.
        if (!ids.insert(test.id).second) {
            Refuse(where, "the id is used twice");
        }
        for (const xmlNode* item : X::Children(node, "item")) {
            test.items.push_back(ReadItem(item, where));
        }
        tests.push_back(std::move(test));
    }
    return tests;
}

std::vector<ScoreEntry> CatalogueReader::ReadScores(const std::string& text) {
    const XmlDocument xml(text);
    CheckRoot(xml, "scores");
    std::vector<ScoreEntry> scores;
    int position = 0;
    for (const xmlNode* node = xml.Root()->children; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) {
            continue;
        }
        // Counts elements only, starting at 1, so a comment between two entries does not shift the
        // number in an error.
        const std::string where = "entry " + std::to_string(++position);
        ScoreEntry entry;
        entry.kind = KindOf(X::LocalName(node), where);
        entry.vendor_id = X::Attribute(node, "vendor");
        entry.device_id = X::Attribute(node, "device");
        entry.pattern = X::Attribute(node, "pattern");
        entry.score = X::Attribute(node, "score");
        entry.catalogue_id = X::Attribute(node, "id");
        // What an entry must have depends on its kind: a gpu entry may leave device and pattern
        // empty, a cpu or os entry vendor and device.
        if (entry.kind == ScoreKind::kGpu && entry.vendor_id.empty()) {
            Refuse(where, "a gpu entry needs a vendor");
        }
        if (entry.kind != ScoreKind::kGpu && entry.pattern.empty()) {
            Refuse(where, "a cpu or os entry needs a pattern");
        }
        // The score stays text; only its being empty is refused here, not its form.
        if (entry.score.empty() || entry.catalogue_id.empty()) {
            Refuse(where, "every entry needs a score and an id");
        }
        scores.push_back(std::move(entry));
    }
    return scores;
}

}  // namespace kvo::service
