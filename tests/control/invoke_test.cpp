// IDispatch::Invoke of the control as one table over DISPIDs, flags and arguments. None of the
// rows reaches a working request, so no session is started.
#include <optional>
#include <vector>

#include "com/oleauto.h"
#include "control_fixture.h"

namespace kvo::testing {

namespace {

// Allocates a BSTR that belongs to whoever receives the variant, so each use needs a VariantClear.
VARIANT Text(const char16_t* text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    return v;
}

VARIANT Null() {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_NULL;
    return v;
}

VARIANT Number(LONG n) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = n;
    return v;
}

// One row of the table. args is a function rather than a list of variants, so that the table owns
// no BSTR and every run builds and clears its own arguments.
struct InvokeCase {
    const char* what;
    DISPID dispid;
    WORD flags;
    std::vector<VARIANT> (*args)();  // last parameter first, as in the parameter block
    std::vector<DISPID> named;
    HRESULT hr;
    VARTYPE resultType;               // checked when hr is S_OK
    std::optional<UINT> argErr = {};  // the position the call reports, when it fails there
};

constexpr WORD kGet = DISPATCH_PROPERTYGET;
constexpr WORD kPut = DISPATCH_PROPERTYPUT;
constexpr WORD kMethod = DISPATCH_METHOD;

std::vector<VARIANT> None() {
    return {};
}
std::vector<VARIANT> One() {
    return {Text(u"a")};
}
// The parameter block runs backwards: "a" is the first parameter and "b" the second.
std::vector<VARIANT> Two() {
    return {Text(u"b"), Text(u"a")};
}
std::vector<VARIANT> Four() {
    return {Text(u"d"), Text(u"c"), Text(u"b"), Text(u"a")};
}
std::vector<VARIANT> NullFirst() {
    return {Text(u"b"), Null()};  // the first parameter sits last in the block
}
std::vector<VARIANT> NullSecond() {
    return {Null(), Text(u"a")};
}
std::vector<VARIANT> NumberAndText() {
    return {Number(7), Text(u"a")};
}

// Rows for DISPID 10 use only calls that stop before a real read of System: no get or put flag, or
// the put, which is a stub. For the error position, NullFirst puts its null at index 1 of the
// block and NullSecond at index 0, so the reported numbers are indexes into the block, not
// parameter numbers.
const InvokeCase kCases[] = {
    {"more than three arguments", 13, kGet, Four, {}, DISP_E_BADPARAMCOUNT, VT_EMPTY},
    {"a named argument on a get",
     13,
     kGet,
     One,
     {DISPID_PROPERTYPUT},
     DISP_E_NONAMEDARGS,
     VT_EMPTY},
    {"a named argument other than the put's", 13, kPut, One, {0}, DISP_E_NONAMEDARGS, VT_EMPTY},
    {"two named arguments", 12, kPut, Two, {DISPID_PROPERTYPUT, 0}, DISP_E_NONAMEDARGS, VT_EMPTY},
    {"the put's named argument", 13, kPut, One, {DISPID_PROPERTYPUT}, S_OK, VT_EMPTY},
    {"System without get or put runs nothing",
     10,
     kMethod,
     One,
     {},
     DISP_E_MEMBERNOTFOUND,
     VT_EMPTY},
    {"Value without get or put", 1, kMethod, One, {}, DISP_E_MEMBERNOTFOUND, VT_EMPTY},
    {"Values without get or put", 8, 0, None, {}, DISP_E_MEMBERNOTFOUND, VT_EMPTY},
    {"ConfigID without get or put", 13, kMethod, None, {}, DISP_E_MEMBERNOTFOUND, VT_EMPTY},
    {"DISPID 0 is no member", 0, kGet, None, {}, DISP_E_MEMBERNOTFOUND, VT_EMPTY},
    {"DISPID 14 is no member", 14, kGet, None, {}, DISP_E_MEMBERNOTFOUND, VT_EMPTY},
    {"a get takes precedence over a put", 13, kGet | kPut, None, {}, S_OK, VT_BSTR},
    {"get_ConfigID takes no argument", 13, kGet, One, {}, DISP_E_BADPARAMCOUNT, VT_EMPTY},
    {"put_ConfigID takes one", 13, kPut, Two, {}, DISP_E_BADPARAMCOUNT, VT_EMPTY},
    {"Present ignores the flags", 2, kMethod, One, {}, S_OK, VT_I4},
    {"Present takes one argument", 2, kGet, Two, {}, DISP_E_BADPARAMCOUNT, VT_EMPTY},
    {"Rating takes two", 3, kGet, Two, {}, S_OK, VT_I4},
    {"Rating with one", 3, kGet, One, {}, DISP_E_BADPARAMCOUNT, VT_EMPTY},
    {"Ranking takes two", 4, kPut, Two, {}, S_OK, VT_I4},
    {"Unknown takes one", 5, kGet, One, {}, S_OK, VT_I4},
    {"Score is text", 6, kGet, Two, {}, S_OK, VT_BSTR},
    {"Host is called whatever the flags", 7, kGet, One, {}, S_OK, VT_EMPTY},
    {"Values reads with no argument", 8, kGet, None, {}, S_OK, VT_BSTR},
    {"Values writes with one", 8, kPut, One, {}, S_OK, VT_EMPTY},
    {"Config reads with one", 9, kGet, One, {}, S_OK, VT_BSTR},
    {"Config writes with two", 9, kPut, Two, {}, S_OK, VT_EMPTY},
    {"put_System is a stub that takes two", 10, kPut, Two, {}, S_OK, VT_EMPTY},
    {"put_Test with one", 11, kPut, One, {}, DISP_E_BADPARAMCOUNT, VT_EMPTY},
    {"Init takes two", 12, kMethod, Two, {}, S_OK, VT_EMPTY},
    {"a number becomes text", 12, kMethod, NumberAndText, {}, S_OK, VT_EMPTY},
    {"null as the first parameter", 12, kMethod, NullFirst, {}, DISP_E_TYPEMISMATCH, VT_EMPTY, 1u},
    {"null as the second parameter",
     12,
     kMethod,
     NullSecond,
     {},
     DISP_E_TYPEMISMATCH,
     VT_EMPTY,
     0u},
};

class InvokeTable : public ControlFixture, public ::testing::WithParamInterface<InvokeCase> {};

TEST_P(InvokeTable, FollowsTheDispatchRules) {
    const InvokeCase& c = GetParam();
    std::vector<VARIANT> args = c.args();
    // Copied because the parameter block takes writable pointers and the case is const. Both
    // vectors have to stay unchanged until Invoke returns, as params only points into them.
    std::vector<DISPID> named = c.named;
    DISPPARAMS params{args.data(), named.data(), static_cast<UINT>(args.size()),
                      static_cast<UINT>(named.size())};
    VARIANT result;
    result.vt = VT_ERROR;  // Invoke must set it to empty before anything else
    // A junk start value lets one comparison below serve all rows: where no position is expected,
    // the value must still be 0xdeadbeef, so Invoke may not write it on success or on other
    // errors.
    UINT argErr = 0xdeadbeef;
    HRESULT hr =
        control_->Invoke(c.dispid, IID_NULL, 0, c.flags, &params, &result, nullptr, &argErr);
    EXPECT_EQ(hr, c.hr) << c.what;
    if (hr == S_OK) {
        EXPECT_EQ(result.vt, c.resultType) << c.what;
        // The numeric members write nothing themselves, so this 0 shows that Invoke starts them
        // from a cleared value rather than from whatever was in memory.
        if (result.vt == VT_I4) {
            EXPECT_EQ(result.lVal, 0) << c.what;
        }
        // Checked for every successful row, including numbers and empty results, for which TextOf
        // has to give empty text as well.
        EXPECT_EQ(TextOf(result), u"") << c.what;
    }
    EXPECT_EQ(argErr, c.argErr.value_or(0xdeadbeef)) << c.what;
    VariantClear(&result);
    // The arguments still belong to the caller after Invoke, whether it succeeded or failed.
    for (VARIANT& arg : args) {
        VariantClear(&arg);
    }
    // A real get of System writes this name to the log when it is entered, so its absence proves
    // that no row started a request.
    EXPECT_FALSE(Logged("CDetection::get_System")) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, InvokeTable, ::testing::ValuesIn(kCases));

class InvokeTest : public ControlFixture {};

// Reading ConfigID takes no arguments, yet the block itself is required: a null pointer is refused
// and not treated as an empty block.
TEST_F(InvokeTest, NullParameterBlockIsABadVarType) {
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(control_->Invoke(13, IID_NULL, 0, kGet, nullptr, &result, nullptr, nullptr),
              DISP_E_BADVARTYPE);
}

// value is a function so that each variant is made just before its use and cleared right after.
struct PutCase {
    const char* what;
    VARIANT (*value)();
    const char16_t* stored;
};

// Each value is written to ConfigID and read back, which makes the text that Invoke formed from
// the variant visible.
TEST_F(InvokeTest, ArgumentsReachTheMemberAsTheirText) {
    const PutCase cases[] = {
        {"text as it is", [] { return Text(u"abc"); }, u"abc"},
        {"a 32-bit integer", [] { return Number(-42); }, u"-42"},
        {"a large double",
         [] {
             VARIANT v;
             VariantInit(&v);
             v.vt = VT_R8;
             // Together with the small doubles below this pins the number format: 1e15 turns into
             // an exponent, while 5.6789e-5 is written out as 0.000056789.
             v.dblVal = 1e15;
             return v;
         },
         u"1E+15"},
        {"a small double in plain digits",
         [] {
             VARIANT v;
             VariantInit(&v);
             v.vt = VT_R8;
             v.dblVal = 5.6789e-5;
             return v;
         },
         u"0.000056789"},
        {"a script variable by reference",
         [] {
             // Static because the variant holds only its address, and the lambda has returned by
             // the time Invoke follows the pointer.
             static DOUBLE variable = 5.6789e-11;
             VARIANT v;
             VariantInit(&v);
             v.vt = VT_BYREF | VT_R8;
             v.pdblVal = &variable;
             return v;
         },
         u"0.000000000056789"},
        {"a boolean",
         [] {
             VARIANT v;
             VariantInit(&v);
             v.vt = VT_BOOL;
             // VARIANT_TRUE is the number -1, and the text expected is that number, not a word.
             v.boolVal = VARIANT_TRUE;
             return v;
         },
         u"-1"},
    };
    for (const PutCase& c : cases) {
        VARIANT value = c.value();
        // A property put may name its single argument with DISPID_PROPERTYPUT, the form in which a
        // script host sends an assignment.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS put{&value, &named, 1, 1};
        ASSERT_EQ(control_->Invoke(13, IID_NULL, 0, kPut, &put, nullptr, nullptr, nullptr), S_OK)
            << c.what;
        // The argument is freed before the value is read back, so the control must have stored a
        // copy of its own.
        VariantClear(&value);
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        VARIANT result;
        // A get without a result variant releases the text it made.
        ASSERT_EQ(control_->Invoke(13, IID_NULL, 0, kGet, &none, nullptr, nullptr, nullptr), S_OK);
        ASSERT_EQ(control_->Invoke(13, IID_NULL, 0, kGet, &none, &result, nullptr, nullptr), S_OK);
        EXPECT_EQ(TextOf(result), c.stored) << c.what;
        VariantClear(&result);
    }
}

}  // namespace

}  // namespace kvo::testing
