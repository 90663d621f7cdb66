/*
 * Builds the records document by splicing a generated Markdown section into a template's text. The
 * section is made afresh from the values::kAll table on each call, one row per value, so its count
 * and rows cannot disagree. Everything works on strings in memory; reading and writing files is
 * left to the caller.
 */
#include "records_document.h"

#include <kvo/values.h>

#include <stdexcept>

namespace kvo::records_doc {

namespace {

// Indexed directly by value.kind, so the order must follow the kind numbers in kvo/values.h, and a
// new kind needs its name here.
constexpr std::string_view kKindNames[] = {"",     "TEXT",  "SIZE",    "COUNT",
                                           "FLAG", "SPEED", "VERSION", "RESOLUTION"};

std::string KindCell(const values::Value& value) {
    std::string cell(kKindNames[value.kind]);
    if (!value.unit.empty()) {
        cell += " (" + std::string(value.unit) + ")";
    }
    return cell;
}

}  // namespace

std::string VocabularySection() {
    std::string section = "## The vocabulary\n\n";
    section += "All " + std::to_string(std::size(values::kAll)) +
               " values of `kvo/values.h`, in its order: id, full name, kind (with the unit its\n"
               "number counts), fix and what the value is. Kinds: TEXT names and identifiers, "
               "SIZE sizes,\nCOUNT counts and scores, FLAG `true` or `false`, SPEED speeds, "
               "VERSION dotted numbers,\nRESOLUTION `WIDTHxHEIGHT`. Fixes, what makes a machine "
               "meet a requirement it fails on the\nvalue: part (a part added or swapped), "
               "setting (a setting, an update or an installation),\nreplace (the machine "
               "itself); a machine failing only on part and setting values can be\nupgraded, "
               "as the fleet view's what-if says.\n\n";
    section += "| id | value | kind | fix | description |\n|---|---|---|---|---|\n";
    // The cells must keep the column order of the header above.
    for (const values::Value& value : values::kAll) {
        section += "| " + std::string(value.id) + " | " + std::string(value.group) + "." +
                   std::string(value.name) + " | " + KindCell(value) + " | " +
                   std::string(values::FixWord(value.fix)) + " | " +
                   std::string(value.description) + " |\n";
    }
    return section;
}

std::string RecordsDocument(const std::string& template_text) {
    const std::string marker_line = "\n" + std::string(kMarker) + "\n";
    // The newline put in front lets a marker on the first line match; a marker ending the text
    // without a newline does not.
    const std::size_t at = ("\n" + template_text).find(marker_line);
    if (at == std::string::npos ||
        ("\n" + template_text).find(marker_line, at + 1) != std::string::npos) {
        throw std::runtime_error("the template must hold the line " + std::string(kMarker) +
                                 " once");
    }
    // Because of that added newline, at is the marker's own index in template_text: for
    // "a\n@VOCABULARY@\nb" it is 2, and the tail starts at 2 + 12 + 1 = 15, the "b".
    return template_text.substr(0, at) + VocabularySection() +
           template_text.substr(at + kMarker.size() + 1);
}

}  // namespace kvo::records_doc
