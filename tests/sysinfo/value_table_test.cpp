/*
 * Guards the table that links value ids to groups, names and kinds. One test walks every entry for
 * its form and uniqueness, the other compares chosen entries field by field.
 */
#include "sysinfo/value_table.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace kvo {
namespace {

TEST(ValueTableTest, HoldsEveryEntryOnceInLowerCase) {
    std::set<std::string> ids;
    std::set<std::string> full_names;
    std::set<std::string> groups;
    for (const ValueEntry& entry : ValueTable()) {
        ids.insert(entry.id);
        full_names.insert(std::string(entry.group) + "." + entry.name);
        groups.insert(entry.group);
        // Kinds run from 1 to 7; the second test has a sample of each.
        EXPECT_TRUE(entry.kind >= 1 && entry.kind <= 7) << entry.id;
        for (const char* text : {entry.group, entry.name}) {
            for (const char* c = text; *c != '\0'; ++c) {
                // The cast matters because isupper is undefined for a negative char.
                EXPECT_FALSE(std::isupper(static_cast<unsigned char>(*c))) << text;
            }
        }
        // ValueID takes a path that starts with a digit as an id, so an id starting otherwise
        // would be read as a name.
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(entry.id[0]))) << entry.id;
    }
    // A set drops repeats, so set sizes equal to the table's size prove uniqueness. Adding an
    // entry means changing all three counts, and the group count if its group is new.
    EXPECT_EQ(ValueTable().size(), 152u);
    EXPECT_EQ(ids.size(), 152u) << "ids are unique";
    EXPECT_EQ(full_names.size(), 152u) << "full names are unique";
    EXPECT_EQ(groups.size(), 21u);
}

TEST(ValueTableTest, KindCodesOfSampleEntries) {
    struct Case {
        const char* id;
        const char* group;
        const char* name;
        int kind;
    };
    const Case cases[] = {
        {"71223", "video", "pnpvendorid", 1},  // free text
        {"42", "motherboard", "version", 1},   // one of the two motherboard version texts
        {"71075", "harddrive", "size", 2},     // sizes
        {"71317", "software", "weicpuscore", 3},
        {"200", "cpu", "id", 4},  // counted with the yes/no facts
        {"71062", "cpu", "speed", 5},
        {"500", "sound", "adi_driver", 6},  // sound drivers are versions
        {"71214", "graphics", "resolution", 7},
        {"71264", "os", "64bit", 4},
    };
    for (const Case& c : cases) {
        bool found = false;
        for (const ValueEntry& entry : ValueTable()) {
            if (std::string(entry.id) == c.id) {
                found = true;
                EXPECT_STREQ(entry.group, c.group);
                EXPECT_STREQ(entry.name, c.name);
                EXPECT_EQ(entry.kind, c.kind) << c.id;
            }
        }
        // Without this flag an id absent from the table would skip the checks above and pass.
        EXPECT_TRUE(found) << c.id;
    }
}

}  // namespace
}  // namespace kvo
