/*
 * Turns a reported document into a Report by its type letter. Read stores the kind and the full
 * text first, then parses leniently and lets the function for that kind fill in fields from the
 * tree. When the root's name doesn't match the kind, or parsing throws, the Report is still
 * returned with the text. Absent sections are skipped, so their fields stay at their defaults.
 */
#include "report_reader.h"

#include <stdexcept>

#include "xml_document.h"

namespace kvo::service {

namespace {

using X = XmlDocument;

// These names serve both as the elements looked up and as the level stored; other elements under a
// summary or requirement are not read.
constexpr const char* kLevels[] = {"min", "rec", "opt"};

void ReadSession(const xmlNode* root, Report& report) {
    report.session_id = X::ChildText(root, "session_id");
    report.computer_id = X::ChildText(root, "computer_id");
    report.application = X::ChildText(root, "application");
}

void ReadSystem(const xmlNode* root, Report& report) {
    if (const xmlNode* session = X::Child(root, "session")) {
        report.session_id = X::Attribute(session, "id");
    }
    if (const xmlNode* profile = X::Child(root, "profile")) {
        report.computer_id = X::Attribute(profile, "id");
    }
    const xmlNode* groups = X::Child(root, "groups");
    if (!groups) {
        return;
    }
    for (const xmlNode* group : X::Children(groups, "group")) {
        // The values are positional, so their order must follow the members of ReportedRecord.
        report.records.push_back({X::Attribute(group, "id"), X::ChildText(group, "index"),
                                  X::ChildText(group, "score"), X::ChildText(group, "cid"),
                                  X::ChildText(group, "value")});
    }
}

void ReadTest(const xmlNode* root, Report& report) {
    report.session_id = X::ChildText(root, "session_id");
    const xmlNode* test = X::Child(root, "test");
    if (!test) {
        return;
    }
    report.test_id = X::Attribute(test, "id");
    if (const xmlNode* summary = X::Child(test, "summary")) {
        // Levels are stored in the order of kLevels, whatever their order in the document, with at
        // most one entry for each.
        for (const char* level : kLevels) {
            if (const xmlNode* node = X::Child(summary, level)) {
                report.summary.push_back(
                    {level, X::ChildText(node, "score"), X::ChildText(node, "result")});
            }
        }
    }
    const xmlNode* system = X::Child(test, "system");
    if (!system) {
        return;
    }
    for (const xmlNode* item : X::Children(system, "item")) {
        // The empty braces are the levels, which stay empty when the item has no requirement.
        ReportedItem reported{
            X::Attribute(item, "id"), X::Attribute(item, "name"), X::ChildText(item, "value"), {}};
        if (const xmlNode* requirement = X::Child(item, "requirement")) {
            for (const char* level : kLevels) {
                if (const xmlNode* node = X::Child(requirement, level)) {
                    reported.levels.push_back(
                        {level, X::ChildText(node, "description"), X::ChildText(node, "score"),
                         X::ChildText(node, "result"), X::ChildText(node, "analysis")});
                }
            }
        }
        report.items.push_back(std::move(reported));
    }
}

}  // namespace

Report ReportReader::Read(const std::string& type, const std::string& document) {
    const std::optional<ReportKind> kind = ReportKindOfLetter(type);
    if (!kind) {
        throw std::invalid_argument("Unknown report type: " + type);
    }
    Report report;
    report.type = *kind;
    // Set before parsing, so the text survives a parser failure.
    report.document = document;
    try {
        const XmlDocument xml(document, /*recover=*/true);
        const xmlNode* root = xml.Root();
        // A document whose root doesn't match its letter, such as type "s" with a "tests" root,
        // falls through all three checks unread.
        if (report.type == ReportKind::kSession && X::LocalName(root) == "session") {
            ReadSession(root, report);
        }
        if (report.type == ReportKind::kSystem && X::LocalName(root) == "system") {
            ReadSystem(root, report);
        }
        if (report.type == ReportKind::kTest && X::LocalName(root) == "tests") {
            ReadTest(root, report);
        }
    } catch (const std::runtime_error&) {
        // Kept whole without fields: the text is what matters for a later look.
    }
    return report;
}

}  // namespace kvo::service
