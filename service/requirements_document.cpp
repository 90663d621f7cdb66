/*
 * Builds the requirements XML by appending to one string, walking the test, its items and their
 * levels in catalogue order. All attribute values go through AppendAttribute, which does the
 * escaping.
 */
#include "requirements_document.h"

#include "wire_text.h"

namespace kvo::service {

namespace {

// Only the value is escaped; the name is written as it stands and must be a valid XML name.
void AppendAttribute(std::string& out, const char* name, const std::string& value) {
    out += ' ';
    out += name;
    out += "=\"";
    out += EscapeDocumentText(value);
    out += '"';
}

}  // namespace

std::string RequirementsDocument::Write(const CatalogueTest& test) {
    std::string out = "<requirements><test";
    AppendAttribute(out, "id", test.id);
    AppendAttribute(out, "description", test.description);
    out += '>';
    for (const auto& item : test.items) {
        out += "<item";
        AppendAttribute(out, "id", item.id);
        AppendAttribute(out, "name", item.name);
        out += '>';
        for (const auto& level : item.levels) {
            // The level's name becomes the element's name, as in <min .../>, so it has to be a
            // valid XML name too.
            out += '<' + level.level;
            AppendAttribute(out, "description", level.description);
            AppendAttribute(out, "value", level.value);
            AppendAttribute(out, "op", level.op);
            AppendAttribute(out, "of", level.of);
            out += "/>";
        }
        out += "</item>";
    }
    return out + "</test></requirements>";
}

}  // namespace kvo::service
