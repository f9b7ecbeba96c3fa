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

TEST(Utf8, ReportTextShowsControlCharactersVisibly) {
    EXPECT_EQ(quotedForReport(u"a\rb\u0085c \u00e9"), "\"a{U+000D}b{U+0085}c \xc3\xa9\"");
}

TEST(Utf8, QuotedReportTextHasNoQuoteButItsOwn) {
    const struct {
        std::u16string_view text;
        const char* quoted;
    } cases[] = {
        {u"\"setup\\setup.exe\"", "\"{U+0022}setup\\setup.exe{U+0022}\""},
        {u"", "\"\""},
        {u"\"", "\"{U+0022}\""},
        // A literal "{U+" cannot pass for an escape.
        {u"{U+0022}", "\"{U+007B}U+0022}\""},
        {u"{x} {U", "\"{x} {U\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quotedForReport(c.text), c.quoted) << c.quoted;
}

}  // namespace
}  // namespace launcher
