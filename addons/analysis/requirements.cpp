#include "requirements.h"

#include <mxml.h>

#include <string_view>

#include "xml_tree.h"

namespace kvo::analysis {

namespace {

std::string Attribute(mxml_node_t* element, const char* name) {
    const char* value = mxmlElementGetAttr(element, name);
    // An absent attribute and an empty one look the same from here on.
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
    // The declaration is cut off so that the caller can tell a document with nothing else in it
    // from a broken one before parsing.
    return text.substr(end + 2);
}

mxml_node_t* Child(mxml_node_t* parent, const char* name) {
    // Looks at direct children only, so an element of the same name deeper down is not taken for
    // the parent's own.
    return mxmlFindElement(parent, parent, name, nullptr, nullptr, MXML_DESCEND_FIRST);
}

Requirement ReadLevel(mxml_node_t* level, const std::string& item_id) {
    Requirement requirement;
    requirement.description = Attribute(level, "description");
    requirement.value = Attribute(level, "value");
    std::string of = Attribute(level, "of");
    if (of != "" && of != "value" && of != "score") {
        throw RequirementsError("item " + item_id + ": \"of\" must be value or score, not " + of);
    }
    requirement.of_score = of == "score";
    requirement.comparand =
        requirement.of_score ? Comparand::kNumber : Comparison::ComparandOf(KindOf(item_id));
    std::string op = Attribute(level, "op");
    if (op.empty()) {
        requirement.op = Comparison::DefaultOperator(requirement.comparand);
    } else if (std::optional<Operator> parsed = Comparison::ParseOperator(op)) {
        requirement.op = *parsed;
    } else {
        throw RequirementsError("item " + item_id + ": unknown op " + op);
    }
    if (std::string why =
            Comparison::Check(requirement.comparand, requirement.op, requirement.value);
        !why.empty()) {
        throw RequirementsError("item " + item_id + ": value \"" + requirement.value + "\" " + why);
    }
    return requirement;
}

}  // namespace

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
    // Comments and other nodes may stand before the root element and are stepped over.
    while (root != nullptr && mxmlGetType(root) != MXML_ELEMENT) {
        root = mxmlGetNextSibling(root);
    }
    if (root == nullptr || std::string_view(mxmlGetElement(root)) != "requirements") {
        throw RequirementsError("not a requirements document");
    }
    mxml_node_t* test = Child(root, "test");
    if (test == nullptr) {
        return requirements;
    }
    requirements.test_id = Attribute(test, "id");
    requirements.description = Attribute(test, "description");
    // Searching on from the previous item without descending visits sibling items only, not ones
    // nested inside an item.
    for (mxml_node_t* item = Child(test, "item"); item != nullptr;
         item = mxmlFindElement(item, test, "item", nullptr, nullptr, MXML_NO_DESCEND)) {
        RequiredItem required;
        required.id = Attribute(item, "id");
        required.name = Attribute(item, "name");
        // The id chooses the kind of comparison and finds the machine's value, so an item cannot
        // be judged without it.
        if (required.id.empty()) {
            throw RequirementsError("an item without id");
        }
        for (std::size_t level = 0; level < kLevelNames.size(); ++level) {
            // A level that is absent stays unset and is later left out of judging, which differs
            // from a level with an empty value.
            if (mxml_node_t* element = Child(item, kLevelNames[level])) {
                required.levels[level] = ReadLevel(element, required.id);
            }
        }
        requirements.items.push_back(std::move(required));
    }
    return requirements;
}

}  // namespace kvo::analysis
