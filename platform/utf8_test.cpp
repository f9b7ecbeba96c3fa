#include "platform/utf8.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

TEST(Utf8, SurrogatesWithoutTheirPartnerBecomeTheReplacementCharacter) {
    EXPECT_EQ(utf8FromUtf16(u"\u00e9\U0001F600"), "\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(utf8FromUtf16(std::u16string(1, char16_t(0xD800)) + u"x"), "\xef\xbf\xbdx");
    EXPECT_EQ(utf8FromUtf16(std::u16string(1, char16_t(0xDC00))), "\xef\xbf\xbd");
    EXPECT_EQ(utf8FromUtf16(std::u16string{char16_t(0xDBFF), char16_t(0xD800)}),
              "\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(Utf8, Utf8DecodingReplacesMalformedBytes) {
    EXPECT_EQ(utf16FromUtf8("a\xc3\xa9\xf0\x9f\x98\x80"), u"a\u00e9\U0001F600");
    const std::u16string replacement(1, char16_t(0xFFFD));
    // A lone continuation byte, an overlong form, an encoded surrogate, a cut
    // sequence.
    EXPECT_EQ(utf16FromUtf8("\x80"), replacement);
    EXPECT_EQ(utf16FromUtf8("\xc0\xaf"), replacement + replacement);
    EXPECT_EQ(utf16FromUtf8("\xed\xa0\x80"), replacement + replacement + replacement);
    EXPECT_EQ(utf16FromUtf8("x\xe2\x82"), u"x" + replacement + replacement);
    EXPECT_EQ(utf8FromUtf16(utf16FromUtf8("d\xc3\xa9j\xc3\xa0")), "d\xc3\xa9j\xc3\xa0");
}

}  // namespace
}  // namespace launcher
