// GUIDs: the braced text form both ways, in UTF-16 and as bytes, and the version-4 bits of new
// ones.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "guid/combaseapi.h"
#include "guid/guid_text.h"

namespace {

// The first three fields print as numbers, so 0xD011 appears as "D011". The last eight bytes print
// in array order, two before the final dash and six after it.
constexpr GUID kSample = {
    0x6F9619FF, 0x8B86, 0xD011, {0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF}};

// Widens byte by byte, which is right only for ASCII; the texts passed to it here are ASCII.
std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

TEST(GuidTextTest, RendersBracedUpperCase) {
    EXPECT_EQ(platform::guid::GuidToString(kSample), "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
    EXPECT_EQ(platform::guid::GuidToString(GUID{}), "{00000000-0000-0000-0000-000000000000}");

    OLECHAR text[40];
    // The filler makes a missing terminator visible: the text read back below would run on into
    // '#'.
    std::fill(std::begin(text), std::end(text), u'#');
    // The count includes the terminator: 38 characters and a NUL make 39.
    EXPECT_EQ(StringFromGUID2(kSample, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
    EXPECT_EQ(StringFromGUID2(kSample, text, 38), 0);  // no room for the NUL
    EXPECT_EQ(StringFromGUID2(kSample, nullptr, 39), 0);
}

TEST(GuidTextTest, ReadsTheBracedFormOnly) {
    struct Case {
        const char* text;
        bool good;
        const char* why;
    };
    const Case cases[] = {
        {"{6F9619FF-8B86-D011-B42D-00C04FC964FF}", true, "upper case"},
        {"{6f9619ff-8b86-d011-b42d-00c04fc964ff}", true, "lower case"},
        {"6F9619FF-8B86-D011-B42D-00C04FC964FF", false, "no braces"},
        {"{6F9619FF-8B86-D011-B42D-00C04FC964F}", false, "a digit short"},
        {"{6F9619FF-8B86-D011-B42D-00C04FC964FFF}", false, "a digit too many"},
        {"{6F9619FF-8B86-D011-B42D00-C04FC964FF}", false, "a dash out of place"},
        {"{6F9619FG-8B86-D011-B42D-00C04FC964FF}", false, "not a hex digit"},
        {"{+F9619FF-8B86-D011-B42D-00C04FC964FF}", false, "a sign is no digit"},
        {"Mardle.Detection_KVOX", false, "a ProgID is not a GUID"},
        {"", false, "empty"},
    };
    for (const Case& c : cases) {
        std::optional<GUID> parsed = platform::guid::GuidFromString(c.text);
        EXPECT_EQ(parsed.has_value(), c.good) << c.why;
        // Starts out non-zero, so the check below proves that a failed parse clears the output and
        // does not merely leave it alone.
        CLSID clsid{0xdeadbeef, 1, 2, {3}};
        HRESULT hr = CLSIDFromString(Wide(c.text).c_str(), &clsid);
        EXPECT_EQ(hr, c.good ? S_OK : CO_E_CLASSSTRING) << c.why;
        EXPECT_TRUE(clsid == (c.good ? kSample : GUID{})) << c.why;
        IID iid{};
        // For the same bad text this function reports E_INVALIDARG where CLSIDFromString reports
        // CO_E_CLASSSTRING.
        EXPECT_EQ(IIDFromString(Wide(c.text).c_str(), &iid), c.good ? S_OK : E_INVALIDARG) << c.why;
    }
    // The text is malformed as well, so E_INVALIDARG shows that the null output pointer takes
    // precedence.
    EXPECT_EQ(CLSIDFromString(u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}\u00e9", nullptr),
              E_INVALIDARG);
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromString(u"{6F9619FF-8B86-D011-B42D-00C04FC964F\u0100}", &clsid),
              CO_E_CLASSSTRING);  // a wide char that narrows to a digit is still no digit
}

TEST(CoCreateGuidTest, MakesDistinctVersionFourGuids) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        GUID guid{};
        ASSERT_EQ(CoCreateGuid(&guid), S_OK);
        EXPECT_EQ(guid.Data3 >> 12, 4) << "version";
        // The top two bits must be binary 10; a first byte of 0xB4, for example, gives 2 after the
        // shift.
        EXPECT_EQ(guid.Data4[0] >> 6, 2) << "variant";
        std::string text = platform::guid::GuidToString(guid);
        // A failed parse falls back to the zero GUID, which cannot equal one that carries version
        // bits.
        EXPECT_EQ(platform::guid::GuidFromString(text).value_or(GUID{}), guid);
        seen.insert(text);
    }
    // The set drops duplicates, so 64 entries mean that no two GUIDs were equal.
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_EQ(CoCreateGuid(nullptr), E_POINTER);
}

}  // namespace
