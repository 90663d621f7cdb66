// The detection records document (sdk/docs/detection_records.md): the hand-written text of its
// template with the vocabulary's table (kvo/values.h) put in at the marker line, so the document
// lists every value the table holds and says of each what the table says.
#pragma once

#include <string>
#include <string_view>

namespace kvo::records_doc {

// The line of the template that the vocabulary's section replaces.
inline constexpr std::string_view kMarker = "@VOCABULARY@";

// The vocabulary's section: a heading, the count and one table row per value, in table order.
std::string VocabularySection();

// The template with its marker line replaced; raises std::runtime_error when the template holds
// the marker not exactly once as a line of its own.
std::string RecordsDocument(const std::string& template_text);

}  // namespace kvo::records_doc
