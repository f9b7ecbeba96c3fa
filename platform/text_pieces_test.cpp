#include "platform/text_pieces.h"

#include <gtest/gtest.h>

#include <string>

namespace launcher {
namespace {

TEST(TextPieces, BoundedPiecesThatJoinToTheTextAndKeepSurrogatePairsWhole) {
    const std::u16string pair = u"\U0001F600";  // two code units
    struct Case {
        const char* name;
        std::u16string text;
        std::size_t longest;
        std::vector<std::size_t> lengths;
    };
    const Case cases[] = {
        {"empty", u"", 4, {}},
        {"shorter than a piece", u"abc", 4, {3}},
        {"exactly a piece", u"abcd", 4, {4}},
        {"several pieces", u"abcdefghij", 4, {4, 4, 2}},
        {"a pair across the cut", u"abc" + pair + u"def", 4, {3, 4, 1}},
        {"a pair ending the text", u"abc" + pair, 4, {3, 2}},
        {"pairs only, odd bound", pair + pair + pair, 3, {2, 2, 2}},
        {"a lone high surrogate at the end", u"abc\xD83D", 4, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pieces = textPieces(c.text, c.longest);
        std::vector<std::size_t> lengths;
        std::u16string joined;
        for (std::u16string_view piece : pieces) {
            lengths.push_back(piece.size());
            joined += piece;
            ASSERT_FALSE(piece.empty());
        }
        EXPECT_EQ(lengths, c.lengths);
        EXPECT_EQ(joined, c.text);
    }
}

}  // namespace
}  // namespace launcher
