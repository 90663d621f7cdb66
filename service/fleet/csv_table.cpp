#include "csv_table.h"

#include <charconv>

namespace kvo::service {

namespace {

// The whole text must parse, so "-5" is a number and stays as it is, while "-5+A1" gets the
// leading "'".
bool IsNumber(const std::string& text) {
    double number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size();
}

// A spreadsheet skips separators and white space before a formula's first character, and
// splits a cell at a separator of its own locale (";", "|"), so those may stand first too. A
// leading tab or carriage return is escaped as before.
bool LooksLikeFormula(const std::string& text) {
    if (text.empty() || IsNumber(text)) {
        return false;
    }
    if (text[0] == '\t' || text[0] == '\r') {
        return true;
    }
    const std::size_t first = text.find_first_not_of(" \t\r\n,;|");
    return first != std::string::npos &&
           std::string_view("=+-@").find(text[first]) != std::string_view::npos;
}

std::string Field(const std::string& text) {
    std::string field = text;
    if (LooksLikeFormula(field)) {
        field = "'" + field;
    }
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        return field;
    }
    std::string quoted = "\"";
    for (const char c : field) {
        if (c == '"') {
            quoted += '"';
        }
        quoted += c;
    }
    return quoted + '"';
}

}  // namespace

void CsvTable::Row(const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            text_ += ',';
        }
        text_ += Field(fields[i]);
    }
    text_ += "\r\n";
}

}  // namespace kvo::service
