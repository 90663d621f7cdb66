// CSV as the fleet API writes it: RFC 4180 quoting, and no cell a spreadsheet would run.
#include <gtest/gtest.h>

#include "csv_table.h"

namespace kvo::service {
namespace {

TEST(CsvTableTest, QuotesAndEscapesEveryCellASpreadsheetWouldRun) {
    struct Case {
        std::string cell;
        std::string written;
    };
    // Numbers keep their minus sign, so "-5" stays while "-cmd" gets an apostrophe. Leading blanks
    // and separators do not hide a formula: " =1+1" is escaped too. Where quoting is also needed,
    // the apostrophe goes inside the quotes.
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"-5", "-5"},
        {"1.5e3", "1.5e3"},
        {"=1+1", "'=1+1"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"+cmd", "'+cmd"},
        {"-cmd", "'-cmd"},
        {"\tx", "'\tx"},
        {" =1+1", "' =1+1"},
        {"  \t@x", "'  \t@x"},
        {";=1+1", "';=1+1"},
        {"|=1+1", "'|=1+1"},
        {",=1+1", "\"',=1+1\""},
        {"\n=1", "\"'\n=1\""},
        {"a=b", "a=b"},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {" ", " "},
    };
    for (const Case& c : cases) {
        // The one-column header accounts for the "h" line in the expected text.
        CsvTable table({"h"});
        table.Row({c.cell});
        EXPECT_EQ(table.Text(), "h\r\n" + c.written + "\r\n") << c.cell;
    }
}

}  // namespace
}  // namespace kvo::service
