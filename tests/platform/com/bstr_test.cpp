/*
 * Checks the memory layout and length rules of BSTR allocation, including embedded NULs, missing
 * source text and the null string.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "com/oleauto.h"

namespace {

TEST(Bstr, CarriesItsByteLengthBeforeTheTextAndANulAfterIt) {
    BSTR text = SysAllocString(u"abc");
    ASSERT_NE(text, nullptr);
    std::uint32_t prefix = 0;
    std::memcpy(&prefix, reinterpret_cast<const char*>(text) - 4, 4);
    // Three UTF-16 units of two bytes each; the closing NUL is not counted.
    EXPECT_EQ(prefix, 6u);
    EXPECT_EQ(SysStringLen(text), 3u);
    EXPECT_EQ(SysStringByteLen(text), 6u);
    EXPECT_EQ(text[3], u'\0');
    SysFreeString(text);
}

TEST(Bstr, KeepsEmbeddedNulsAndZeroesAnUninitialisedText) {
    BSTR withNul = SysAllocStringLen(u"a\0b", 3);
    // The explicit length decides, so the text does not end at the NUL in the middle.
    EXPECT_EQ(SysStringLen(withNul), 3u);
    EXPECT_EQ(withNul[2], u'b');
    BSTR blank = SysAllocStringLen(nullptr, 2);
    EXPECT_EQ(blank[0], u'\0');
    EXPECT_EQ(blank[1], u'\0');
    SysFreeString(withNul);
    SysFreeString(blank);
}

TEST(Bstr, NullIsTheEmptyText) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
}

}  // namespace
