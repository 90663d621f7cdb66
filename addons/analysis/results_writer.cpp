/*
 * Builds the results document by appending to one string, from the test's head through the summary
 * to the items. Texts from the evaluation go through AppendEscaped, while tags are written as they
 * stand and must be valid names. Level positions are turned into tags by kLevelNames, so the
 * arrays of an evaluation must keep its order.
 */
#include "results_writer.h"

#include <string_view>

namespace kvo::analysis {

namespace {

void AppendEscaped(std::string& out, std::string_view text) {
    // Both quote characters are replaced too, because the same function serves attribute values.
    // Each input character is handled once, so the "&" of an entity just written is not escaped
    // again; other bytes, including UTF-8 sequences, pass unchanged.
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
}

void AppendElement(std::string& out, std::string_view tag, std::string_view text) {
    out += '<';
    out += tag;
    out += '>';
    AppendEscaped(out, text);
    out += "</";
    out += tag;
    out += '>';
}

void AppendOutcome(std::string& out, const Outcome& outcome) {
    AppendElement(out, "score", std::to_string(outcome.score));
    AppendElement(out, "result", outcome.result);
}

void AppendItem(std::string& out, const ItemOutcome& item) {
    out += "<item id=\"";
    AppendEscaped(out, item.id);
    out += "\" name=\"";
    AppendEscaped(out, item.name);
    out += "\">";
    AppendElement(out, "value", item.value);
    out += "<requirement>";
    for (std::size_t level = 0; level < item.levels.size(); ++level) {
        // Only levels the item requires are written, so an item may have fewer level elements than
        // the summary, which writes its levels unconditionally.
        if (const std::optional<LevelOutcome>& outcome = item.levels[level]) {
            out += std::string("<") + kLevelNames[level] + ">";
            AppendElement(out, "description", outcome->description);
            AppendOutcome(out, outcome->outcome);
            out += std::string("</") + kLevelNames[level] + ">";
        }
    }
    out += "</requirement></item>";
}

}  // namespace

std::string ResultsWriter::Write(const TestEvaluation& evaluation) {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?><tests><test id=\"";
    AppendEscaped(out, evaluation.test_id);
    out += "\">";
    AppendElement(out, "description", evaluation.description);
    out += "<summary>";
    for (std::size_t level = 0; level < evaluation.summary.size(); ++level) {
        out += std::string("<") + kLevelNames[level] + ">";
        AppendOutcome(out, evaluation.summary[level]);
        // The explanation belongs to the whole test but is repeated inside each level; it is left
        // out when there is none.
        if (!evaluation.analysis.empty()) {
            AppendElement(out, "analysis", evaluation.analysis);
        }
        out += std::string("</") + kLevelNames[level] + ">";
    }
    out += "</summary><system>";
    for (const ItemOutcome& item : evaluation.items) {
        AppendItem(out, item);
    }
    out += "</system></test></tests>";
    return out;
}

}  // namespace kvo::analysis
