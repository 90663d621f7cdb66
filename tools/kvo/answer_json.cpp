/*
 * Turns an answer's text into JSON, choosing the form by its first characters: "{'" goes to the
 * script object parser, "<" to the XML conversion, and other text becomes a JSON string. XML that
 * does not load also ends up as a plain string.
 */
#include "answer_json.h"

#include <mxml.h>

#include <optional>
#include <stdexcept>

#include "script_object.h"
#include "xml_parser.h"

namespace kvo::tool {

namespace {

// Repeated names collect in an array: <b>1</b><b>2</b> gives "b":"1" first, then "b":["1","2"].
// ElementJson returns only strings or objects, so an array found here always means earlier
// repeats.
void AddMember(nlohmann::json& object, const std::string& name, nlohmann::json value) {
    auto found = object.find(name);
    if (found == object.end()) {
        object[name] = std::move(value);
    } else if (found->is_array()) {
        found->push_back(std::move(value));
    } else {
        *found = nlohmann::json::array({std::move(*found), std::move(value)});
    }
}

// An element without attributes or child elements becomes its text, "" when empty; others become
// an object, so <a x="1">hi</a> yields {"@x":"1","#text":"hi"}.
nlohmann::json ElementJson(mxml_node_t* element) {
    nlohmann::json object = nlohmann::json::object();
    for (int i = 0; i < mxmlElementGetAttrCount(element); ++i) {
        const char* name = nullptr;
        const char* value = mxmlElementGetAttrByIndex(element, i, &name);
        object[std::string("@") + name] = value != nullptr ? value : "";
    }
    std::string text;
    for (mxml_node_t* child = mxmlGetFirstChild(element); child != nullptr;
         child = mxmlGetNextSibling(child)) {
        if (mxmlGetType(child) == MXML_ELEMENT) {
            AddMember(object, mxmlGetElement(child), ElementJson(child));
        } else if (mxmlGetType(child) == MXML_OPAQUE) {
            text += mxmlGetOpaque(child);
        }
    }
    if (object.empty()) {
        return text;
    }
    // Drops the indentation between child elements, which would otherwise appear as "#text".
    if (text.find_first_not_of(" \t\r\n") != std::string::npos) {
        object["#text"] = text;
    }
    return object;
}

// The document element, below a leading <?xml ...?> node when there is one.
mxml_node_t* DocumentElement(mxml_node_t* top) {
    const char* name = mxmlGetElement(top);
    if (name != nullptr && name[0] == '?') {
        for (mxml_node_t* child = mxmlGetFirstChild(top); child != nullptr;
             child = mxmlGetNextSibling(child)) {
            if (mxmlGetType(child) == MXML_ELEMENT) {
                return child;
            }
        }
    }
    return top;
}

std::optional<nlohmann::json> XmlJson(const std::string& answer) {
    // Loaded as opaque nodes because ElementJson gathers text from that node type alone.
    mxml_node_t* top = XMLParser::Load(answer, MXML_OPAQUE_CALLBACK);
    if (top == nullptr) {
        return std::nullopt;
    }
    mxml_node_t* element = DocumentElement(top);
    nlohmann::json shape = {{mxmlGetElement(element), ElementJson(element)}};
    // `shape` holds copies of the names and text, so the tree can be freed here.
    mxmlDelete(top);
    return shape;
}

}  // namespace

bool IsScriptObject(const std::string& answer) {
    return answer.starts_with("{'");
}

nlohmann::json AnswerJson(const std::string& answer) {
    if (IsScriptObject(answer)) {
        return ParseScriptObject(answer);
    }
    if (answer.starts_with("<")) {
        if (std::optional<nlohmann::json> shape = XmlJson(answer)) {
            return *shape;
        }
    }
    return answer;
}

}  // namespace kvo::tool
