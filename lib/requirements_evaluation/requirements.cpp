/*
 * Parses a requirements document into items with up to three levels and refuses what could not be
 * compared later. Requirements::Read strips the declaration, walks the XML tree and hands the
 * attributes of each level through ReadLevel to Requirement::Read, which settles comparand,
 * operator and value in that order. Faults travel up as RequirementsError, so a caller gets a
 * complete result or none. The strings are copied out of the tree, so the result does not depend
 * on it.
 */
#include "requirements.h"

#include <mxml.h>

#include <string_view>

#include "base/xml_tree.h"

namespace kvo::analysis {

namespace {

// An absent attribute and an empty one look the same to callers; Requirement::Read treats an empty
// op or of as not given.
std::string Attribute(mxml_node_t* element, const char* name) {
    const char* value = mxmlElementGetAttr(element, name);
    return value == nullptr ? std::string() : std::string(value);
}

bool OnlyBlanks(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// What follows a leading "<?xml ...?>"; the whole text when there is none.
std::string_view AfterDeclaration(std::string_view text) {
    std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || text.compare(start, 5, "<?xml") != 0) {
        return text;
    }
    std::size_t end = text.find("?>", start);
    if (end == std::string_view::npos) {
        throw RequirementsError("an unfinished XML declaration");
    }
    return text.substr(end + 2);
}

mxml_node_t* Child(mxml_node_t* parent, const char* name) {
    // MXML_DESCEND_FIRST keeps the search to direct children, so an element of the same name
    // deeper down is not taken. The first match is returned, or null when there is none.
    return mxmlFindElement(parent, parent, name, nullptr, nullptr, MXML_DESCEND_FIRST);
}

// The level's attributes; the item prefixes any fault the plug-in reports.
Requirement ReadLevel(mxml_node_t* level, const std::string& item_id) {
    try {
        return Requirement::Read(item_id, Attribute(level, "description"),
                                 Attribute(level, "value"), Attribute(level, "op"),
                                 Attribute(level, "of"));
    } catch (const RequirementsError& error) {
        throw RequirementsError("item " + item_id + ": " + error.what(), error.attribute());
    }
}

}  // namespace

Requirement Requirement::Read(std::string_view item_id, std::string description, std::string value,
                              std::string_view op, std::string_view of) {
    Requirement requirement;
    requirement.description = std::move(description);
    requirement.value = std::move(value);
    // The match is exact, with no trimming or change of case, unlike op, which ParseOperator trims
    // and lowers.
    if (of != "" && of != "value" && of != "score") {
        throw RequirementsError("of \"" + std::string(of) + "\" is neither value nor score", "of");
    }
    requirement.of_score = of == "score";
    // A score is compared as a number whatever the kind of the item's value. The comparand must be
    // set before the next steps, since both the default operator and Check depend on it.
    requirement.comparand =
        requirement.of_score ? Comparand::kNumber : Comparison::ComparandOf(KindOf(item_id));
    const Operator fallback = Comparison::DefaultOperator(requirement.comparand);
    if (op.empty()) {
        requirement.op = fallback;
    } else if (std::optional<Operator> parsed = Comparison::ParseOperator(op)) {
        requirement.op = *parsed;
    } else {
        throw RequirementsError("op \"" + std::string(op) + "\" is no operator", "op");
    }
    // Check is asked a second time with the default operator to place the blame. A flag with op
    // "ge" and value "true" is refused, but "eq" accepts that value, so op is named; a number with
    // value "abc" is refused by "ge" as well, so value is named.
    if (std::string why =
            Comparison::Check(requirement.comparand, requirement.op, requirement.value);
        !why.empty()) {
        // A value the kind's own operator takes leaves the op at fault.
        if (Comparison::Check(requirement.comparand, fallback, requirement.value).empty()) {
            throw RequirementsError("op \"" + std::string(op) + "\": " + why, "op");
        }
        throw RequirementsError("value \"" + requirement.value + "\" is " + why, "value");
    }
    return requirement;
}

Requirements Requirements::Read(const char* document) {
    if (document == nullptr) {
        throw RequirementsError("no requirements document");
    }
    std::string_view body = AfterDeclaration(document);
    Requirements requirements;
    if (OnlyBlanks(body)) {
        return requirements;
    }
    std::string text(body);
    XmlTree tree = ParseXml(text.c_str());
    mxml_node_t* root = tree ? mxmlGetFirstChild(tree.get()) : nullptr;
    // Top-level nodes that are not elements, such as whitespace, are passed over to reach the
    // first element.
    while (root != nullptr && mxmlGetType(root) != MXML_ELEMENT) {
        root = mxmlGetNextSibling(root);
    }
    if (root == nullptr || std::string_view(mxmlGetElement(root)) != "requirements") {
        throw RequirementsError("not a requirements document");
    }
    mxml_node_t* test = Child(root, "test");
    // Without a test element the result has no items, which TestEvaluation::Evaluate reports as
    // Unknown instead of an error.
    if (test == nullptr) {
        return requirements;
    }
    requirements.test_id = Attribute(test, "id");
    requirements.description = Attribute(test, "description");
    for (mxml_node_t* item = Child(test, "item"); item != nullptr;
         item = mxmlFindElement(item, test, "item", nullptr, nullptr, MXML_NO_DESCEND)) {
        RequiredItem required;
        required.id = Attribute(item, "id");
        required.name = Attribute(item, "name");
        if (required.id.empty()) {
            throw RequirementsError("an item without id");
        }
        // The position in kLevelNames is also the index into levels, and the evaluation's summary
        // uses the same index, so the order of the names must not change on its own. A level that
        // is absent stays nullopt.
        for (std::size_t level = 0; level < kLevelNames.size(); ++level) {
            if (mxml_node_t* element = Child(item, kLevelNames[level])) {
                required.levels[level] = ReadLevel(element, required.id);
            }
        }
        requirements.items.push_back(std::move(required));
    }
    return requirements;
}

}  // namespace kvo::analysis
