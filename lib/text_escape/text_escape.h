// Escaping for texts that the control puts into the documents it writes, so that a value such as
// "AT&T <rev 2>" or "Tom's PC" cannot break the document or change its structure.
#pragma once

#include <string>
#include <string_view>

namespace kvo {

// XML character data: & < >.
void AppendXmlText(std::string& out, std::string_view text);
std::string EscapeXmlText(std::string_view text);

// An XML attribute value delimited by `quote` (' or "): & < > and that quote.
void AppendXmlAttribute(std::string& out, std::string_view text, char quote);

// A text between apostrophes in a script object literal: backslash first, then ' and ",
// and CR, LF and TAB as \r, \n and \t.
void AppendScriptString(std::string& out, std::string_view text);
std::string EscapeScriptString(std::string_view text);

}  // namespace kvo
