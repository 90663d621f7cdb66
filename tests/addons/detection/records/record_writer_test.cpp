#include "records/record_writer.h"

#include <gtest/gtest.h>

namespace kvo::detection {
namespace {

TEST(RecordWriterTest, WritesEightFieldsPerFactAndKeepsLinesWhole) {
    Facts facts = {
        {Key("os.name"), 0, "Debian GNU/Linux 12 (bookworm)", {}},
        // An empty value is no fact: nothing is reported for it.
        {Key("os.version"), 0, "", {}},
        // TAB, CR and LF inside a field would split or end the record.
        {Key("video.chipset"), 1, "GP104\t[GeForce]\r\n", "10de:1b80\t1458:3702"},
    };
    EXPECT_EQ(RecordWriter::Write(facts),
              "71060\tos\tname\t0\t\t\tDebian GNU/Linux 12 (bookworm)\t\n"
              "71105\tvideo\tchipset\t1\t\t\tGP104 [GeForce]  \t10de:1b80 1458:3702\n");
}

}  // namespace
}  // namespace kvo::detection
