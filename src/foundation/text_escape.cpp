#include "foundation/text_escape.h"

namespace kvo {

namespace {

// The entity or escape for one byte, or an empty view when the byte stands for itself.
std::string_view XmlEntity(char c) {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        default:
            return {};
    }
}

std::string_view ScriptEscape(char c) {
    switch (c) {
        case '\\':
            return "\\\\";
        case '\'':
            return "\\'";
        case '"':
            return "\\\"";
        case '\r':
            return "\\r";
        case '\n':
            return "\\n";
        case '\t':
            return "\\t";
        default:
            return {};
    }
}

template <typename Escape>
void AppendEscaped(std::string& out, std::string_view text, Escape escape) {
    out.reserve(out.size() + text.size());
    for (char c : text) {
        std::string_view replacement = escape(c);
        if (replacement.empty()) {
            out.push_back(c);
        } else {
            out.append(replacement);
        }
    }
}

}  // namespace

void AppendXmlText(std::string& out, std::string_view text) {
    AppendEscaped(out, text, XmlEntity);
}

std::string EscapeXmlText(std::string_view text) {
    std::string out;
    AppendXmlText(out, text);
    return out;
}

void AppendXmlAttribute(std::string& out, std::string_view text, char quote) {
    AppendEscaped(out, text, [quote](char c) -> std::string_view {
        if (c == quote) {
            return quote == '"' ? "&quot;" : "&apos;";
        }
        return XmlEntity(c);
    });
}

void AppendScriptString(std::string& out, std::string_view text) {
    AppendEscaped(out, text, ScriptEscape);
}

std::string EscapeScriptString(std::string_view text) {
    std::string out;
    AppendScriptString(out, text);
    return out;
}

}  // namespace kvo
