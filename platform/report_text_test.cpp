#include "platform/report_text.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

TEST(ReportText, ReportTextShowsControlCharactersVisibly) {
    EXPECT_EQ(quotedForReport(u"a\rb\u0085c \u00e9"), "\"a{U+000D}b{U+0085}c \xc3\xa9\"");
}

TEST(ReportText, QuotedReportTextHasNoQuoteButItsOwn) {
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
