#include "text_escape.h"

#include <array>
#include <initializer_list>
#include <utility>

namespace kvo {

namespace {

// The escape of every byte value, empty where the byte stands for itself.
using EscapeTable = std::array<std::string_view, 256>;

constexpr EscapeTable MakeTable(std::initializer_list<std::pair<char, std::string_view>> escapes) {
    EscapeTable table{};
    for (const auto& [c, escape] : escapes) {
        table[static_cast<unsigned char>(c)] = escape;
    }
    return table;
}

constexpr EscapeTable kXmlText = MakeTable({{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}});
constexpr EscapeTable kXmlDoubleQuoted =
    MakeTable({{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}});
constexpr EscapeTable kXmlSingleQuoted =
    MakeTable({{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'\'', "&apos;"}});
constexpr EscapeTable kScript = MakeTable(
    {{'\\', "\\\\"}, {'\'', "\\'"}, {'"', "\\\""}, {'\r', "\\r"}, {'\n', "\\n"}, {'\t', "\\t"}});

// One pass: the runs between bytes that need an escape are appended whole.
void AppendEscaped(std::string& out, std::string_view text, const EscapeTable& table) {
    out.reserve(out.size() + text.size());
    const char* run = text.data();
    const char* end = run + text.size();
    for (const char* at = run; at != end; ++at) {
        std::string_view escape = table[static_cast<unsigned char>(*at)];
        if (!escape.empty()) {
            out.append(run, at);
            out.append(escape);
            run = at + 1;
        }
    }
    out.append(run, end);
}

}  // namespace

void AppendXmlText(std::string& out, std::string_view text) {
    AppendEscaped(out, text, kXmlText);
}

std::string EscapeXmlText(std::string_view text) {
    std::string out;
    AppendXmlText(out, text);
    return out;
}

void AppendXmlAttribute(std::string& out, std::string_view text, char quote) {
    AppendEscaped(out, text, quote == '"' ? kXmlDoubleQuoted : kXmlSingleQuoted);
}

void AppendScriptString(std::string& out, std::string_view text) {
    AppendEscaped(out, text, kScript);
}

std::string EscapeScriptString(std::string_view text) {
    std::string out;
    AppendScriptString(out, text);
    return out;
}

}  // namespace kvo
