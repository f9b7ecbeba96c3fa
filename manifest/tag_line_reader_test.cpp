#include "manifest/tag_line_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/fake_windows.h"

namespace launcher {
namespace {

const WideString kPath = u"C:\\Packages\\file.xml";

// Read sizes that put block boundaries everywhere, and one that never does.
constexpr std::size_t kReadSizes[] = {1, 2, 3, 7, SIZE_MAX};

std::vector<WideString> readPieces(FakeWindows& windows) {
    std::vector<WideString> pieces;
    TagLineReader reader(windows);
    if (!reader.open(kPath)) {
        ADD_FAILURE() << "file did not open";
        return pieces;
    }
    WideString line;
    while (reader.nextLine(line)) pieces.push_back(line);
    EXPECT_FALSE(reader.nextLine(line)) << "the end of the file must stay the end";
    reader.close();
    return pieces;
}

std::vector<WideString> readPieces(const std::string& bytes, std::size_t maxBytesPerRead) {
    FakeWindows windows;
    windows.files[kPath] = bytes;
    windows.maxBytesPerRead = maxBytesPerRead;
    std::vector<WideString> pieces = readPieces(windows);
    EXPECT_EQ(windows.outstandingTotal(), 0u);
    EXPECT_EQ(windows.badReleases, 0);
    return pieces;
}

std::string printable(const WideString& text) {
    std::string out;
    for (char16_t c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            static constexpr char kDigits[] = "0123456789ABCDEF";
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(c >> shift) & 0xF];
        }
    }
    return out;
}

std::vector<std::string> printable(const std::vector<WideString>& pieces) {
    std::vector<std::string> out;
    for (const WideString& piece : pieces) out.push_back(printable(piece));
    return out;
}

std::string repeat(char c, std::size_t count) { return std::string(count, c); }

void expectPieces(const std::string& bytes, const std::vector<WideString>& expected) {
    // Nothing after a 0x1A is read, so a long tail behind one changes no piece;
    // with it, each piece lies wholly in the block already read.
    for (const std::string& file : {bytes, bytes + "\x1a" + repeat('z', 300)}) {
        for (std::size_t readSize : kReadSizes) {
            SCOPED_TRACE("bytes " + printable(widen(file)) + ", read size " +
                         std::to_string(readSize));
            EXPECT_EQ(printable(readPieces(file, readSize)), printable(expected));
        }
    }
}
WideString wideRepeat(char16_t c, std::size_t count) { return WideString(count, c); }

TEST(TagLineReader, TextModeByteRules) {
    using namespace std::string_literals;
    struct Case {
        std::string bytes;
        std::vector<WideString> pieces;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {u"a"}},
        {"\n", {u"\n"}},
        {"a\nb", {u"a\n", u"b"}},
        {"a\n\nb\n", {u"a\n", u"\n", u"b\n"}},
        // CR LF and LF give the same lines.
        {"a\r\nb\r\n", {u"a\n", u"b\n"}},
        {"\r\n", {u"\n"}},
        // Any other carriage return stays and does not end a line.
        {"a\rb\n", {u"a\rb\n"}},
        {"a\r", {u"a\r"}},
        {"\r", {u"\r"}},
        {"a\r\r\nb", {u"a\r\n", u"b"}},
        {"a\n\rb", {u"a\n", u"\rb"}},
        // 0x1A ends the file; nothing after it is read.
        {"a\x1a"
         "b\nc\n",
         {u"a"}},
        {"\x1a"
         "abc",
         {}},
        {"a\nb\x1a\nc", {u"a\n", u"b"}},
        {"a\r\x1a\n", {u"a\r"}},
        {"a\n\x1a", {u"a\n"}},
        // A NUL ends the usable text of its line only.
        {"ab\0cd\nef"s, {u"ab", u"ef"}},
        {"\0\nx"s, {u"", u"x"}},
        {"a\0\r\nb"s, {u"a", u"b"}},
        // Control bytes without a rule of their own are plain text.
        {"\t\x0b\x0c\x19\x1b<atom>\x01\nx\n",
         {u"\t\u000b\u000c\u0019\u001b<atom>\u0001\n", u"x\n"}},
        // Each byte becomes the unit of the same value.
        {"\x01\x7f\x80\x85\xa0\xc3\xa9\xff\n",
         {u"\u0001\u007f\u0080\u0085\u00a0\u00c3\u00a9\u00ff\n"}},
        // A byte-order mark is ordinary text.
        {"\xef\xbb\xbf<atom>x</atom>\n<atom>y</atom>\n",
         {u"\u00ef\u00bb\u00bf<atom>x</atom>\n", u"<atom>y</atom>\n"}},
        // UTF-16: every second unit is a NUL.
        {"\xff\xfe<\0a\0\n\0x\0"s, {u"\u00ff\u00fe<", u""}},
    };
    for (const Case& c : cases) expectPieces(c.bytes, c.pieces);
}

TEST(TagLineReader, LongLinesArriveIn259UnitPieces) {
    const WideString x258 = wideRepeat(u'x', 258);
    const WideString x259 = wideRepeat(u'x', 259);
    struct Case {
        std::string bytes;
        std::vector<WideString> pieces;
    };
    const Case cases[] = {
        {repeat('x', 258) + "\n", {x258 + u"\n"}},
        {repeat('x', 259) + "\n", {x259, u"\n"}},
        {repeat('x', 259), {x259}},
        {repeat('x', 260) + "\n", {x259, u"x\n"}},
        {repeat('x', 259 * 3 + 1), {x259, x259, x259, u"x"}},
        // The dropped CR does not count; a kept one does.
        {repeat('x', 258) + "\r\n", {x258 + u"\n"}},
        {repeat('x', 259) + "\r\n", {x259, u"\n"}},
        {repeat('x', 258) + "\ry\n", {x258 + u"\r", u"y\n"}},
        // Bytes after 0x1A are never counted.
        {repeat('x', 258) + "\x1a" + repeat('y', 10), {x258}},
        // A NUL truncates only the piece it is in.
        {"ab" + std::string(1, '\0') + repeat('x', 256) + "cd\n", {u"ab", u"cd\n"}},
    };
    for (const Case& c : cases) expectPieces(c.bytes, c.pieces);
}

TEST(TagLineReader, PiecesTellTheirLineAndTheirPlaceInIt) {
    FakeWindows windows;
    windows.files[kPath] = "a\n" + repeat('x', 259 * 3 + 1) + "\n" + repeat('y', 259) + "\nb";
    TagLineReader reader(windows);
    for (int round = 0; round < 2; ++round) {  // a second open starts over
        ASSERT_TRUE(reader.open(kPath));
        std::vector<std::pair<std::size_t, std::size_t>> places;
        std::u16string_view piece;
        while (reader.nextLine(piece))
            places.emplace_back(reader.lineNumber(), reader.pieceIndex());
        const std::vector<std::pair<std::size_t, std::size_t>> expected{
            {1, 0}, {2, 0}, {2, 1}, {2, 2}, {2, 3}, {3, 0}, {3, 1}, {4, 0}};
        EXPECT_EQ(places, expected);
    }
}

TEST(TagLineReader, FileLargerThanTheReadBlock) {
    // 3000 lines of 100 bytes (300 000 bytes, several blocks of any sensible
    // size, with lines cut by every block boundary), a 1000-byte line and a
    // tail without a line feed.
    std::string bytes;
    std::vector<WideString> expected;
    for (int i = 0; i < 3000; ++i) {
        std::string line = std::to_string(i);
        line += repeat(i % 2 == 0 ? '.' : '\r', 98 - line.size()) + "|\n";
        bytes += line;
        expected.push_back(widen(line));
    }
    bytes += repeat('L', 1000) + "\r\n";
    for (int i = 0; i < 3; ++i) expected.push_back(wideRepeat(u'L', 259));
    expected.push_back(wideRepeat(u'L', 1000 - 3 * 259) + u"\n");
    bytes += "<atom>last</atom>";
    expected.push_back(u"<atom>last</atom>");

    FakeWindows windows;
    windows.files[kPath] = bytes;
    const std::vector<WideString> pieces = readPieces(windows);
    ASSERT_EQ(pieces.size(), expected.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        ASSERT_EQ(printable(pieces[i]), printable(expected[i])) << "piece " << i;
    }

    // The file was read in several blocks of one fixed size.
    std::size_t reads = 0;
    std::string capacity;
    for (const FakeCall& call : windows.calls) {
        if (call.name != "readFile") continue;
        ++reads;
        if (capacity.empty()) capacity = call.args.at(1);
        EXPECT_EQ(call.args.at(1), capacity);
    }
    EXPECT_GT(reads, 2u);
    EXPECT_LT(std::stoul(capacity), bytes.size());
    EXPECT_EQ(windows.outstandingTotal(), 0u);
}

TEST(TagLineReader, OpenReadAndClose) {
    FakeWindows windows;
    windows.files[kPath] = "a\n";
    windows.files[u"C:\\other.xml"] = "b\n";
    {
        TagLineReader reader(windows);
        EXPECT_FALSE(reader.isOpen());
        WideString line = u"untouched";
        EXPECT_FALSE(reader.nextLine(line));

        EXPECT_FALSE(reader.open(u"C:\\missing.xml"));
        EXPECT_FALSE(reader.isOpen());
        EXPECT_EQ(windows.outstandingTotal(), 0u);

        ASSERT_TRUE(reader.open(kPath));
        EXPECT_EQ(windows.outstanding(ResourceKind::file), 1u);
        // Opening another file closes the first one.
        ASSERT_TRUE(reader.open(u"C:\\other.xml"));
        EXPECT_EQ(windows.outstanding(ResourceKind::file), 1u);
        ASSERT_TRUE(reader.nextLine(line));
        EXPECT_EQ(toUtf8(line), "b\n");

        reader.close();
        EXPECT_FALSE(reader.isOpen());
        reader.close();

        // Left open, it is closed when the reader goes.
        ASSERT_TRUE(reader.open(kPath));
    }
    EXPECT_EQ(windows.outstandingTotal(), 0u);
    EXPECT_EQ(windows.badReleases, 0);
    EXPECT_EQ(windows.countCalls("closeFile"), 3u);

    std::vector<std::string> opened;
    for (const FakeCall& call : windows.calls)
        if (call.name == "openFileForReading") opened.push_back(call.args.at(0));
    EXPECT_EQ(opened, (std::vector<std::string>{"C:\\missing.xml", "C:\\Packages\\file.xml",
                                                "C:\\other.xml", "C:\\Packages\\file.xml"}));
}

TEST(TagLineReader, ReadErrorEndsTheFile) {
    FakeWindows windows;
    windows.files[kPath] = "<atom>a</atom>\n<atom>b</atom>\n";
    windows.failCallAt = 1;  // the first read, right after the open
    EXPECT_TRUE(readPieces(windows).empty());
    EXPECT_EQ(windows.countCalls("readFile"), 1u);
    EXPECT_EQ(windows.outstandingTotal(), 0u);

    // An error after some blocks: what came before is kept, nothing after.
    FakeWindows later;
    later.files[kPath] = "ab\ncd\nef\n";
    later.maxBytesPerRead = 3;
    later.failCallAt = 3;  // open, "ab\n", "cd\n", then the failing read
    EXPECT_EQ(printable(readPieces(later)), (std::vector<std::string>{"ab\\u000A", "cd\\u000A"}));
    EXPECT_EQ(later.outstandingTotal(), 0u);
}

struct MatchCase {
    std::u16string line;
    std::u16string_view tag;
    std::optional<std::u16string> value;
};

void expectMatches(const std::vector<MatchCase>& cases) {
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(printable(c.line) + " against " + printable(WideString(c.tag)));
        const std::optional<WideString> value = matchTag(c.line, c.tag);
        ASSERT_EQ(value.has_value(), c.value.has_value());
        if (value) {
            EXPECT_EQ(printable(*value), printable(*c.value));
        }
    }
}

TEST(MatchTag, TagAtLineStartValueUpToNextAngleBracket) {
    constexpr std::u16string_view atom = u"<atom>";
    const std::optional<std::u16string> none;
    expectMatches({
        {u"<atom>x</atom>\n", atom, u"x"},
        {u" \t <atom>x</atom>\n", atom, u"x"},
        {u"<atom> x </atom>", atom, u" x "},
        {u"<atom></atom>", atom, u""},
        {u"<atom><", atom, u""},
        {u"<atom>x<y>z</atom>", atom, u"x"},
        {u"<atom>x</atom><atom>y</atom>", atom, u"x"},
        {u"<atom>x>y</atom>", atom, u"x>y"},
        {u"<atom>a&amp;b</atom>", atom, u"a&amp;b"},
        {u"<atom>a\rb</atom>", atom, u"a\rb"},
        {u"<atom>\u00a0x\u0085</atom>", atom, u"\u00a0x\u0085"},
        {u"<atom>x</closing", atom, u"x"},
        {u"<atom>x", atom, none},
        {u"<atom>x\n", atom, none},
        {u"<atom>", atom, none},
        {u"<ATOM>x</ATOM>", atom, none},
        {u"<Atom>x</Atom>", atom, none},
        {u"<atom/>", atom, none},
        {u"<atom />", atom, none},
        {u"<atom >x</atom>", atom, none},
        {u"<atom id=\"1\">x</atom>", atom, none},
        {u"<list><atom>x</atom></list>", atom, none},
        {u"x<atom>y</atom>", atom, none},
        {u"<ato", atom, none},
        {u"", atom, none},
        {u"   ", atom, none},
        {u"<InstallerEXE>dir\\setup.exe</InstallerEXE>", u"<InstallerEXE>", u"dir\\setup.exe"},
        {u"<InstallerEXE>x</InstallerEXE>", u"<InstallerExe>", none},
    });
}

TEST(MatchTag, WhiteSpaceBeforeTheTagIsAFixedList) {
    constexpr std::u16string_view atom = u"<atom>";
    std::vector<MatchCase> cases;
    for (char16_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0})
        cases.push_back({WideString(1, c) + u"<atom>v<", atom, u"v"});
    cases.push_back({u"\r \u0085\t\u00a0\u000b<atom>v<", atom, u"v"});
    // Characters that some library classifications count as space.
    for (char16_t c :
         {0x00, 0x08, 0x0E,   0x1C,   0x1D,   0x1E,   0x1F,   0x7F,   0x84,   0x86,  0x9F,
          0xAD, 0xFF, 0x1680, 0x2000, 0x2007, 0x200B, 0x2028, 0x202F, 0x3000, 0xFEFF})
        cases.push_back({WideString(1, c) + u"<atom>v<", atom, std::nullopt});
    expectMatches(cases);
}

TEST(IsTrueValue, OnlyTheFourLowerCaseLetters) {
    EXPECT_TRUE(isTrueValue(u"true"));
    for (std::u16string_view value : {u"", u"True", u"TRUE", u"tRue", u" true", u"true ", u"true\n",
                                      u"\u00a0true", u"tru", u"truee", u"1", u"yes", u"false"})
        EXPECT_FALSE(isTrueValue(value)) << printable(WideString(value));
    EXPECT_FALSE(isTrueValue(std::u16string_view(u"true\0", 5)));
}

// The reader and the matcher together, as the manifest and atom scans use them.
std::vector<WideString> valuesIn(const std::string& bytes, std::u16string_view tag,
                                 std::size_t maxBytesPerRead = SIZE_MAX) {
    FakeWindows windows;
    windows.files[kPath] = bytes;
    windows.maxBytesPerRead = maxBytesPerRead;
    std::vector<WideString> values;
    TagLineReader reader(windows);
    EXPECT_TRUE(reader.open(kPath));
    WideString line;
    while (reader.nextLine(line))
        if (auto value = matchTag(line, tag)) values.push_back(*value);
    return values;
}

TEST(TagLineReader, ValueMustEndInsideTheTagsPiece) {
    struct Case {
        std::string bytes;
        std::u16string_view tag;
        std::vector<WideString> values;
    };
    const Case cases[] = {
        {"<atom>" + repeat('v', 252) + "</atom>\n", u"<atom>", {wideRepeat(u'v', 252)}},
        {"<atom>" + repeat('v', 253) + "</atom>\n", u"<atom>", {}},
        {"<atom>" + repeat('v', 252) + "<\r\n", u"<atom>", {wideRepeat(u'v', 252)}},
        {" <atom>" + repeat('v', 251) + "</atom>\n", u"<atom>", {wideRepeat(u'v', 251)}},
        {" <atom>" + repeat('v', 252) + "</atom>\n", u"<atom>", {}},
        {"<InstallerEXE>" + repeat('v', 244) + "</InstallerEXE>\n",
         u"<InstallerEXE>",
         {wideRepeat(u'v', 244)}},
        {"<InstallerEXE>" + repeat('v', 245) + "</InstallerEXE>\n", u"<InstallerEXE>", {}},
        // A kept CR counts towards the piece.
        {"<atom>" + repeat('v', 251) + "\r</atom>\n", u"<atom>", {wideRepeat(u'v', 251) + u"\r"}},
        {"<atom>" + repeat('v', 252) + "\r</atom>\n", u"<atom>", {}},
    };
    for (const Case& c : cases) {
        for (std::size_t readSize : kReadSizes) {
            SCOPED_TRACE(std::to_string(c.bytes.size()) + " bytes, read size " +
                         std::to_string(readSize));
            EXPECT_EQ(printable(valuesIn(c.bytes, c.tag, readSize)), printable(c.values));
        }
    }
}

TEST(TagLineReader, TagFurtherAlongALongLineCountsAtAPieceStart) {
    const std::string tail = "<atom>v</atom>\n";
    struct Case {
        std::string bytes;
        std::vector<WideString> values;
    };
    const Case cases[] = {
        // The tag is the 260th or 519th character of the line.
        {repeat('x', 259) + tail, {u"v"}},
        {repeat('x', 518) + tail, {u"v"}},
        {repeat('x', 777) + tail, {u"v"}},
        // One off either way.
        {repeat('x', 258) + tail, {}},
        {repeat('x', 260) + tail, {}},
        {repeat('x', 517) + tail, {}},
        // Only white space between the piece start and the tag.
        {repeat('x', 259) + " \t" + tail, {u"v"}},
        {repeat('x', 259) + "y " + tail, {}},
        {repeat(' ', 262) + tail, {u"v"}},
        // A dropped CR does not shift the pieces.
        {"a\r\n" + repeat('x', 259) + tail, {u"v"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes.size()) + " bytes");
        EXPECT_EQ(printable(valuesIn(c.bytes, u"<atom>")), printable(c.values));
        EXPECT_EQ(printable(valuesIn(c.bytes, u"<atom>", 5)), printable(c.values));
    }
}

TEST(TagLineReader, EncodingsAndLineEnds) {
    // LF and CR LF files give the same values; a BOM hides the first line;
    // UTF-16 hides everything.
    const std::string lf = "<atom>a</atom>\n<atom>b</atom>\n<atom></atom>";
    const std::string crlf = "<atom>a</atom>\r\n<atom>b</atom>\r\n<atom></atom>";
    const std::vector<std::string> abEmpty{"a", "b", ""};
    EXPECT_EQ(printable(valuesIn(lf, u"<atom>")), abEmpty);
    EXPECT_EQ(printable(valuesIn(crlf, u"<atom>")), abEmpty);
    EXPECT_EQ(printable(valuesIn("\xef\xbb\xbf" + lf, u"<atom>")),
              (std::vector<std::string>{"b", ""}));

    std::string utf16{"\xff\xfe", 2};
    for (char c : lf) utf16 += std::string{c, '\0'};
    EXPECT_TRUE(valuesIn(utf16, u"<atom>").empty());
    std::string utf16NoBom;
    for (char c : lf) utf16NoBom += std::string{c, '\0'};
    EXPECT_TRUE(valuesIn(utf16NoBom, u"<atom>").empty());

    // Bytes above 0x7F are read one unit each, not decoded.
    EXPECT_EQ(valuesIn("<atom>caf\xc3\xa9\xff</atom>\n", u"<atom>"),
              (std::vector<WideString>{u"caf\u00c3\u00a9\u00ff"}));
    // A NUL inside a value hides the rest of the line, the "<" included.
    EXPECT_TRUE(valuesIn(std::string("<atom>a\0b</atom>\n", 17), u"<atom>").empty());
}

}  // namespace
}  // namespace launcher
