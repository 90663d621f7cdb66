/*
 * Parses registration scripts into a tree of keys and values and inspects that tree without
 * touching a registry. One long script covers nesting, removal flags, value types, quoting and
 * replacements. A table of broken scripts then checks that each kind of fault is thrown as an
 * exception.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "com/registry_script.h"

namespace {

using platform::com::RegistryScript;
using Removal = RegistryScript::Removal;

TEST(RegistryScript, ReadsKeysValuesFlagsAndReplacements) {
    auto script =
        RegistryScript::Parse(R"(
        HKCR
        {
            NoRemove CLSID
            {
                ForceRemove %CLSID% = s '%Name%'
                {
                    'In Proc' = s '%PATH%'
                    {
                        val ThreadingModel = s 'apartment'
                    }
                    Delete Old
                    val Count = d '0x10'
                    val Quote = s 'it''s 100%%'
                }
            }
        }
        HKEY_LOCAL_MACHINE { Software }
    )",
                              {{"CLSID", "{1}"}, {"Name", "A Class"}, {"PATH", "/o'dd path/m.so"}});
    ASSERT_EQ(script.Roots().size(), 2u);
    const auto& hkcr = script.Roots()[0];
    EXPECT_EQ(hkcr.name, "HKCR");
    // The long root name in the script comes out in its short form, so both spellings lead to one
    // name.
    EXPECT_EQ(script.Roots()[1].name, "HKLM");
    ASSERT_EQ(script.Roots()[1].subkeys.size(), 1u);
    EXPECT_EQ(script.Roots()[1].subkeys[0].name, "Software");

    const auto& clsid = hkcr.subkeys.at(0);
    EXPECT_EQ(clsid.name, "CLSID");
    EXPECT_EQ(clsid.removal, Removal::kNoRemove);
    const auto& cls = clsid.subkeys.at(0);
    EXPECT_EQ(cls.name, "{1}");
    EXPECT_EQ(cls.removal, Removal::kForceRemove);
    // The default value from "=" comes first under an empty name, then Count and Quote in script
    // order. "Delete Old" stands between them in the script but is kept with the subkeys.
    ASSERT_EQ(cls.values.size(), 3u);
    EXPECT_EQ(cls.values[0].name, "");
    EXPECT_EQ(cls.values[0].data, "A Class");
    EXPECT_EQ(cls.values[1].name, "Count");
    EXPECT_EQ(cls.values[1].type, 'd');
    // Inside quotes, a doubled quote stands for one quote and a doubled percent sign for one
    // percent sign: 'it''s 100%%' gives it's 100%.
    EXPECT_EQ(cls.values[2].data, "it's 100%");
    ASSERT_EQ(cls.subkeys.size(), 2u);
    // A replacement's quote and blank stay inside the value.
    EXPECT_EQ(cls.subkeys[0].name, "In Proc");
    EXPECT_EQ(cls.subkeys[0].values.at(0).data, "/o'dd path/m.so");
    EXPECT_EQ(cls.subkeys[0].values.at(1).name, "ThreadingModel");
    EXPECT_EQ(cls.subkeys[1].name, "Old");
    EXPECT_EQ(cls.subkeys[1].removal, Removal::kDelete);
}

// One faulty script, with the text shown when it is not refused.
struct BadScript {
    const char* script;
    const char* reason;
};

class RegistryScriptFaults : public testing::TestWithParam<BadScript> {};

TEST_P(RegistryScriptFaults, AreRefusedWithAReason) {
    // KNOWN is supplied so that the row with the unpaired percent sign cannot fail merely because
    // the name is missing.
    EXPECT_THROW(RegistryScript::Parse(GetParam().script, {{"KNOWN", "x"}}), std::runtime_error)
        << GetParam().reason;
}

// Each row is otherwise close to a good script. The number 0x100000000 is one more than
// 0xFFFFFFFF, the largest value that fits in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, RegistryScriptFaults,
    testing::Values(BadScript{"HKCR { A = s '%UNKNOWN%' }", "a replacement nobody gave"},
                    BadScript{"HKCR { A = s '%KNOWN }", "an unpaired percent sign"},
                    BadScript{"HKCR { A = s 'open }", "an unclosed quote"},
                    BadScript{"HKCR { A { B }", "an unclosed block"},
                    BadScript{"HKCR { A = x 'text' }", "an unknown value type"},
                    BadScript{"HKCR { A = d 'ten' }", "a number that is not one"},
                    BadScript{"HKCR { A = d '0x100000000' }", "a number beyond 32 bits"},
                    BadScript{"HKCU { A }", "a root this registry does not have"},
                    BadScript{"HKCR { { A } }", "a block without a key"},
                    BadScript{"HKCR { A = }", "an assignment without a value"}));

}  // namespace
