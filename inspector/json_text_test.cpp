#include "inspector/json_text.h"

#include <gtest/gtest.h>

namespace launcher::inspector {
namespace {

TEST(JsonText, StringsAreEscapedAndEncodedAsUtf8) {
    const struct {
        std::u16string text;
        std::string json;
    } cases[] = {
        {u"", "\"\""},
        {u"plain", "\"plain\""},
        {u"a\"b\\c", "\"a\\\"b\\\\c\""},
        {u"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {std::u16string(u"\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001F\\u007F\""},
        {u"/", "\"/\""},
        {u"\u00e9\u20ac", "\"\xc3\xa9\xe2\x82\xac\""},
        {u"\U0001F600", "\"\xf0\x9f\x98\x80\""},
        // Surrogates without their partner: U+FFFD.
        {std::u16string(1, char16_t(0xD800)) + u"x", "\"\xef\xbf\xbdx\""},
        {std::u16string(1, char16_t(0xDC00)), "\"\xef\xbf\xbd\""},
        {std::u16string{char16_t(0xDBFF), char16_t(0xD800)}, "\"\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    for (const auto& c : cases) EXPECT_EQ(jsonString(c.text), c.json) << c.json;
}

TEST(JsonText, Utf8DecodingReplacesMalformedBytes) {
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

TEST(JsonText, ReportTextShowsControlCharactersVisibly) {
    EXPECT_EQ(quotedForReport(u"a\rb\u0085c \u00e9"), "\"a{U+000D}b{U+0085}c \xc3\xa9\"");
}

TEST(JsonText, WriterPlacesCommasAndIndentation) {
    JsonWriter json;
    json.beginObject();
    json.key("a").number(-1);
    json.key("b").beginArray();
    json.value(u"x");
    json.boolean(false);
    json.beginObject();
    json.endObject();
    json.endArray();
    json.key("c").beginArray();
    json.endArray();
    json.key("d").null();
    json.endObject();
    EXPECT_EQ(json.finish(),
              "{\n"
              "  \"a\": -1,\n"
              "  \"b\": [\n"
              "    \"x\",\n"
              "    false,\n"
              "    {}\n"
              "  ],\n"
              "  \"c\": [],\n"
              "  \"d\": null\n"
              "}\n");
}

}  // namespace
}  // namespace launcher::inspector
