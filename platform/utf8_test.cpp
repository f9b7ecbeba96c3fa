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

TEST(Utf8, PosixNamesComeBackAsTheSameBytes) {
    const std::u16string dcff(1, char16_t(0xDCFF));
    const struct {
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {"plain", u"plain"},
        {"d\xc3\xa9j\xc3\xa0 \xf0\x9f\x98\x80", u"d\u00e9j\u00e0 \U0001F600"},
        {"m\xff", u"m" + dcff},
        // An encoded surrogate, an overlong form, a cut sequence: byte by byte.
        {"\xed\xa0\x80", std::u16string{char16_t(0xDCED), char16_t(0xDCA0), char16_t(0xDC80)}},
        {"\xc0\xaf", std::u16string{char16_t(0xDCC0), char16_t(0xDCAF)}},
        {"x\xe2\x82", u"x" + std::u16string{char16_t(0xDCE2), char16_t(0xDC82)}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16FromPosixBytes(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(posixBytesFromUtf16(c.text), c.bytes) << c.bytes;
    }
    // Other unpaired surrogates no name gives stay unreadable.
    EXPECT_EQ(posixBytesFromUtf16(std::u16string(1, char16_t(0xDC10))), "\xef\xbf\xbd");
    EXPECT_EQ(posixBytesFromUtf16(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
}

}  // namespace
}  // namespace launcher
