/*
 * Checks how VARIANTs are turned into text by VariantChangeType, and who owns the text afterwards.
 * A parameterized table pairs a value and its conversion flags with the exact UTF-16 result, or
 * with null where the conversion is refused. Separate tests cover by-reference sources, conversion
 * where source and destination are the same variant, copying, and a target type other than text. A
 * converted or copied BSTR belongs to the variant that received it, so the tests read it first and
 * then release it with VariantClear.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "com/oleauto.h"

namespace {

// The tag is stored before `set` runs, so a callback only fills the union member that fits `vt`.
// For a VT_BYREF type the callback stores an address, and the result is usable only as long as the
// variable at that address lives.
VARIANT Make(VARTYPE vt, auto set) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    set(v);
    return v;
}

struct TextCase {
    const char* what;
    // No row of the table owns a BSTR or an object (the dispatch pointer is null), so nothing
    // clears these values. A row that owned its text would need a release of its own.
    VARIANT value;
    USHORT flags;
    const char16_t* text;  // null: the conversion fails with DISP_E_TYPEMISMATCH
};

class VariantToText : public testing::TestWithParam<TextCase> {};

TEST_P(VariantToText, FormatsAsOleAutomationDoes) {
    const TextCase& c = GetParam();
    VARIANT out;
    VariantInit(&out);
    HRESULT hr = VariantChangeType(&out, &c.value, c.flags, VT_BSTR);
    if (c.text == nullptr) {
        EXPECT_EQ(hr, DISP_E_TYPEMISMATCH) << c.what;
        // A refused conversion must leave the destination as VariantInit made it, so there is
        // nothing to clear before the early return.
        EXPECT_EQ(out.vt, VT_EMPTY) << c.what;
        return;
    }
    // Fatal checks, because `bstrVal` shares its storage with the other members and means
    // something only once the call has succeeded and the tag is VT_BSTR.
    ASSERT_EQ(hr, S_OK) << c.what;
    ASSERT_EQ(out.vt, VT_BSTR) << c.what;
    // The length comes from SysStringLen and not from a terminator, so a wrong stored length or a
    // stray NUL shows up as a difference.
    EXPECT_EQ(std::u16string(out.bstrVal, SysStringLen(out.bstrVal)), c.text) << c.what;
    VariantClear(&out);
}

// Rounding comes before the choice of notation: 999999999999999.9 has 15 whole digits but rounds
// to 16, hence "1E+15". Below 1 the places after the point decide: 5.6789e-11 ends at the 15th
// place and stays plain, while 1.0 / 70.0 with its 15 digits would end at the 16th and takes the
// exponent. For floats the limit is 7 places, so 0.0000005 is plain, and 5.6789e-5, which needs 9,
// is not.
INSTANTIATE_TEST_SUITE_P(
    Table, VariantToText,
    testing::Values(
        // Integers of every width are written plainly, with their sign.
        TextCase{"I4", Make(VT_I4, [](VARIANT& v) { v.lVal = 42; }), 0, u"42"},
        TextCase{"negative I4", Make(VT_I4, [](VARIANT& v) { v.lVal = -7; }), 0, u"-7"},
        TextCase{"I1 keeps its sign", Make(VT_I1, [](VARIANT& v) { v.cVal = -128; }), 0, u"-128"},
        TextCase{"UI1 is unsigned", Make(VT_UI1, [](VARIANT& v) { v.bVal = 255; }), 0, u"255"},
        TextCase{"I2", Make(VT_I2, [](VARIANT& v) { v.iVal = -32768; }), 0, u"-32768"},
        TextCase{"UI2", Make(VT_UI2, [](VARIANT& v) { v.uiVal = 65535; }), 0, u"65535"},
        TextCase{"UI4 above LONG", Make(VT_UI4, [](VARIANT& v) { v.ulVal = 4294967295u; }), 0,
                 u"4294967295"},
        TextCase{
            "I8 minimum",
            Make(VT_I8, [](VARIANT& v) { v.llVal = std::numeric_limits<std::int64_t>::min(); }), 0,
            u"-9223372036854775808"},
        TextCase{
            "UI8 maximum",
            Make(VT_UI8, [](VARIANT& v) { v.ullVal = std::numeric_limits<std::uint64_t>::max(); }),
            0, u"18446744073709551615"},
        TextCase{"INT", Make(VT_INT, [](VARIANT& v) { v.intVal = 12; }), 0, u"12"},
        TextCase{"UINT", Make(VT_UINT, [](VARIANT& v) { v.uintVal = 13; }), 0, u"13"},
        // Doubles: at most 15 significant digits, trailing zeros dropped, exponent form only
        // where plain digits would not hold the value.
        TextCase{"R8 fraction", Make(VT_R8, [](VARIANT& v) { v.dblVal = 2.5; }), 0, u"2.5"},
        TextCase{"R8 0.1 without binary noise", Make(VT_R8, [](VARIANT& v) { v.dblVal = 0.1; }), 0,
                 u"0.1"},
        TextCase{"R8 rounds to 15 digits", Make(VT_R8, [](VARIANT& v) { v.dblVal = 1.0 / 3.0; }), 0,
                 u"0.333333333333333"},
        TextCase{"R8 whole number", Make(VT_R8, [](VARIANT& v) { v.dblVal = 100.0; }), 0, u"100"},
        TextCase{"R8 15 digits stay plain",
                 Make(VT_R8, [](VARIANT& v) { v.dblVal = 123456789012345.0; }), 0,
                 u"123456789012345"},
        TextCase{"R8 16 digits take the exponent", Make(VT_R8, [](VARIANT& v) { v.dblVal = 1e15; }),
                 0, u"1E+15"},
        TextCase{"R8 tiny takes the exponent",
                 Make(VT_R8, [](VARIANT& v) { v.dblVal = 5.6789e-12; }), 0, u"5.6789E-12"},
        TextCase{"R8 negative zero is zero", Make(VT_R8, [](VARIANT& v) { v.dblVal = -0.0; }), 0,
                 u"0"},
        TextCase{"R8 negative", Make(VT_R8, [](VARIANT& v) { v.dblVal = -1.25; }), 0, u"-1.25"},
        // Plain notation while the 15 digits fit after the point, zeros after it included;
        // %G would take the exponent from 1E-05 on.
        TextCase{"R8 small stays plain", Make(VT_R8, [](VARIANT& v) { v.dblVal = 5.6789e-5; }), 0,
                 u"0.000056789"},
        TextCase{"R8 15 places after the point",
                 Make(VT_R8, [](VARIANT& v) { v.dblVal = 5.6789e-11; }), 0, u"0.000000000056789"},
        TextCase{"R8 one digit at the 15th place",
                 Make(VT_R8, [](VARIANT& v) { v.dblVal = 1e-15; }), 0, u"0.000000000000001"},
        TextCase{"R8 one digit at the 16th place",
                 Make(VT_R8, [](VARIANT& v) { v.dblVal = 1e-16; }), 0, u"1E-16"},
        TextCase{"R8 15 significant digits need 16 places",
                 Make(VT_R8, [](VARIANT& v) { v.dblVal = 1.0 / 70.0; }), 0,
                 u"1.42857142857143E-02"},
        TextCase{"R8 negative small", Make(VT_R8, [](VARIANT& v) { v.dblVal = -5.6789e-5; }), 0,
                 u"-0.000056789"},
        TextCase{"R8 rounds in the 15th digit",
                 Make(VT_R8, [](VARIANT& v) { v.dblVal = 123.456789012345678; }), 0,
                 u"123.456789012346"},
        TextCase{"R8 a tie rounds away from zero",
                 Make(VT_R8, [](VARIANT& v) { v.dblVal = 12345678901234.25; }), 0,
                 u"12345678901234.3"},
        TextCase{"R8 rounding up to 16 whole digits takes the exponent",
                 Make(VT_R8, [](VARIANT& v) { v.dblVal = 999999999999999.9; }), 0, u"1E+15"},
        TextCase{"R8 exponent with its digits", Make(VT_R8, [](VARIANT& v) { v.dblVal = 1.2e15; }),
                 0, u"1.2E+15"},
        TextCase{"R8 three exponent digits", Make(VT_R8, [](VARIANT& v) { v.dblVal = 1.234e100; }),
                 0, u"1.234E+100"},
        TextCase{"R8 plain with zeros before the point",
                 Make(VT_R8, [](VARIANT& v) { v.dblVal = 1e14; }), 0, u"100000000000000"},
        // Floats: 7 significant digits, by the same rule with 7 places.
        TextCase{"R4 small stays plain", Make(VT_R4, [](VARIANT& v) { v.fltVal = 0.00005f; }), 0,
                 u"0.00005"},
        TextCase{"R4 7 places after the point",
                 Make(VT_R4, [](VARIANT& v) { v.fltVal = 0.0000005f; }), 0, u"0.0000005"},
        TextCase{"R4 8 places take the exponent",
                 Make(VT_R4, [](VARIANT& v) { v.fltVal = 1.5e-7f; }), 0, u"1.5E-07"},
        TextCase{"R4 digits that do not fit after the point",
                 Make(VT_R4, [](VARIANT& v) { v.fltVal = 5.6789e-5f; }), 0, u"5.6789E-05"},
        TextCase{"R4 rounds in the 7th digit",
                 Make(VT_R4, [](VARIANT& v) { v.fltVal = 3.14159265f; }), 0, u"3.141593"},
        TextCase{"R4 9 whole digits take the exponent",
                 Make(VT_R4, [](VARIANT& v) { v.fltVal = 1e8f; }), 0, u"1E+08"},
        TextCase{"R4 a tie (654322.25) rounds away from zero",
                 Make(VT_R4, [](VARIANT& v) { v.fltVal = 654322.23456f; }), 0, u"654322.3"},
        TextCase{"R4 0.1", Make(VT_R4, [](VARIANT& v) { v.fltVal = 0.1f; }), 0, u"0.1"},
        TextCase{"R4 7 digits", Make(VT_R4, [](VARIANT& v) { v.fltVal = 1234567.0f; }), 0,
                 u"1234567"},
        TextCase{"R4 8 digits take the exponent",
                 Make(VT_R4, [](VARIANT& v) { v.fltVal = 12345678.0f; }), 0, u"1.234568E+07"},
        // Booleans: "-1"/"0", or words with VARIANT_ALPHABOOL.
        TextCase{"BOOL true", Make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }), 0,
                 u"-1"},
        TextCase{"BOOL false", Make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_FALSE; }), 0,
                 u"0"},
        TextCase{"BOOL true as a word", Make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }),
                 VARIANT_ALPHABOOL, u"True"},
        TextCase{"BOOL false as a word",
                 Make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_FALSE; }), VARIANT_ALPHABOOL,
                 u"False"},
        // Empty is the empty text; null and objects have no text.
        TextCase{"EMPTY", Make(VT_EMPTY, [](VARIANT&) {}), 0, u""},
        TextCase{"NULL", Make(VT_NULL, [](VARIANT&) {}), 0, nullptr},
        TextCase{"DISPATCH", Make(VT_DISPATCH, [](VARIANT& v) { v.pdispVal = nullptr; }), 0,
                 nullptr},
        TextCase{
            "R8 NaN",
            Make(VT_R8, [](VARIANT& v) { v.dblVal = std::numeric_limits<double>::quiet_NaN(); }), 0,
            nullptr}));

// Script engines pass variables by reference: the text is that of the value referred to, and
// the referred value stays as it was.
TEST(Variant, ConvertsWhatAReferencePointsAt) {
    // The only text this test allocates itself. The by-reference rows and `inner_text` borrow it,
    // so `inner_text` is never cleared and the text is freed once, at the very end.
    BSTR text = SysAllocString(u"kept");
    LONG number = 42;
    DOUBLE real = 5.6789e-5;
    VARIANT_BOOL flag = VARIANT_TRUE;
    // Target for VT_BYREF | VT_VARIANT: the outer variant points at a whole variant, and the tag
    // of that inner one decides how its value is formatted.
    VARIANT inner;
    VariantInit(&inner);
    inner.vt = VT_I4;
    inner.lVal = 7;
    VARIANT inner_text;
    VariantInit(&inner_text);
    inner_text.vt = VT_BSTR;
    inner_text.bstrVal = text;
    struct Row {
        const char* what;
        VARIANT value;
        const char16_t* text;
    };
    // The rows hold addresses of the locals above, so those have to be declared first and outlive
    // every conversion below.
    const Row rows[] = {
        {"BSTR", Make(VT_BYREF | VT_BSTR, [&](VARIANT& v) { v.pbstrVal = &text; }), u"kept"},
        {"I4", Make(VT_BYREF | VT_I4, [&](VARIANT& v) { v.plVal = &number; }), u"42"},
        {"R8", Make(VT_BYREF | VT_R8, [&](VARIANT& v) { v.pdblVal = &real; }), u"0.000056789"},
        {"BOOL", Make(VT_BYREF | VT_BOOL, [&](VARIANT& v) { v.pboolVal = &flag; }), u"-1"},
        {"VARIANT holding I4", Make(VT_BYREF | VT_VARIANT, [&](VARIANT& v) { v.pvarVal = &inner; }),
         u"7"},
        {"VARIANT holding BSTR",
         Make(VT_BYREF | VT_VARIANT, [&](VARIANT& v) { v.pvarVal = &inner_text; }), u"kept"},
    };
    for (const Row& row : rows) {
        VARIANT out;
        VariantInit(&out);
        // With flags of 0 the referenced VARIANT_TRUE becomes "-1" and not a word, just as a BOOL
        // held by value does.
        ASSERT_EQ(VariantChangeType(&out, &row.value, 0, VT_BSTR), S_OK) << row.what;
        ASSERT_EQ(out.vt, VT_BSTR) << row.what;
        EXPECT_EQ(std::u16string(out.bstrVal, SysStringLen(out.bstrVal)), row.text) << row.what;
        // This matters for the rows that lead to `text`: if the result shared that pointer, the
        // VariantClear below would free a string that later rows and the final checks still read.
        EXPECT_NE(out.bstrVal, text) << row.what << ": a copy, not the caller's text";
        VariantClear(&out);
    }
    // In place, the reference is replaced and what it pointed at is left to its owner.
    VARIANT in_place = rows[0].value;
    // Source and destination are one object, so the text has to be fetched through `pbstrVal`
    // before the result overwrites that same union.
    ASSERT_EQ(VariantChangeType(&in_place, &in_place, 0, VT_BSTR), S_OK);
    EXPECT_EQ(in_place.vt, VT_BSTR);
    EXPECT_NE(in_place.bstrVal, text);
    // Frees the copy that `in_place` received. The original must survive this, which the next
    // check shows by reading it again.
    VariantClear(&in_place);
    EXPECT_EQ(std::u16string(text), u"kept");
    EXPECT_EQ(number, 42);
    // The variant referred to keeps its own type; the conversion result goes to the destination
    // alone.
    EXPECT_EQ(inner.vt, VT_I4);
    SysFreeString(text);
}

// One level of reference is followed and no more: a by-reference variant may point at a variant,
// but that one must hold its value itself. Both refusals are reported as E_INVALIDARG, unlike a
// value that has no text, which gives DISP_E_TYPEMISMATCH.
TEST(Variant, RefusesReferencesItCannotFollow) {
    VARIANT inner = Make(VT_BYREF | VT_I4, [](VARIANT& v) { v.plVal = nullptr; });
    struct Row {
        const char* what;
        VARIANT value;
        HRESULT hr;
    };
    const Row rows[] = {
        {"null reference", Make(VT_BYREF | VT_I4, [](VARIANT& v) { v.plVal = nullptr; }),
         E_INVALIDARG},
        {"reference to a reference",
         Make(VT_BYREF | VT_VARIANT, [&](VARIANT& v) { v.pvarVal = &inner; }), E_INVALIDARG},
    };
    for (const Row& row : rows) {
        VARIANT out;
        VariantInit(&out);
        // The destination starts with recognizable content instead of VT_EMPTY. An implementation
        // that cleared it before checking the source would turn the tag into VT_EMPTY and fail the
        // checks below.
        out.vt = VT_I2;
        out.iVal = 0x0dea;  // left alone on failure
        EXPECT_EQ(VariantChangeType(&out, &row.value, 0, VT_BSTR), row.hr) << row.what;
        EXPECT_EQ(out.vt, VT_I2) << row.what;
        EXPECT_EQ(out.iVal, 0x0dea) << row.what;
    }
}

TEST(Variant, ConvertsInPlace) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = 99;
    // The integer and the resulting text pointer occupy the same union, so 99 must be read out
    // before the pointer is stored.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
    ASSERT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(v.bstrVal), u"99");
    VariantClear(&v);
}

TEST(Variant, CopyDuplicatesTheTextAndClearFreesIt) {
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_BSTR;
    source.bstrVal = SysAllocString(u"kept");
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    // Different pointers show that the characters were duplicated. With a shared pointer the two
    // VariantClear calls below would free the same string twice.
    EXPECT_NE(copy.bstrVal, source.bstrVal);
    EXPECT_EQ(std::u16string(copy.bstrVal), u"kept");
    // The source goes first on purpose: the copy is read again afterwards and must not depend on
    // it.
    VariantClear(&source);
    EXPECT_EQ(source.vt, VT_EMPTY);
    EXPECT_EQ(std::u16string(copy.bstrVal), u"kept");
    VariantClear(&copy);
}

TEST(Variant, RefusesTargetsOtherThanText) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"1");
    VARIANT out;
    VariantInit(&out);
    // The text "1" could be read as a number, yet VT_I4 is refused because of the target type. The
    // code therefore differs from the DISP_E_TYPEMISMATCH given for a source without a text form.
    EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_I4), DISP_E_BADVARTYPE);
    // The refused conversion did not take over the source, which still owns its string.
    VariantClear(&v);
}

}  // namespace
