// The tag-line reader over arbitrary file bytes, read through the fake seam
// with every read size from 1 byte up. The pieces it yields must obey the
// piece rules and match a plain model of the text-mode rules written here,
// independently of the reader's buffering.
//
// Input: byte 0 chooses the largest read the fake serves (0: unlimited); the
// rest is the file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "manifest/manifest_tags.h"
#include "manifest/tag_line_reader.h"

namespace launcher::fuzz {
namespace {

constexpr std::size_t kPieceLength = 259;

// Text mode in its simplest form: the file ends at 0x1A, a CR directly
// before a LF is dropped, every other byte is one unit. The units are then
// cut into pieces after each LF and after every 259 units, and each piece's
// usable text ends at its first NUL.
std::vector<WideString> modelPieces(std::string_view bytes) {
    WideString units;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == 0x1A) break;
        if (byte == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        units += static_cast<char16_t>(byte);
    }
    std::vector<WideString> pieces;
    WideString piece;
    auto finish = [&] {
        pieces.push_back(piece.substr(0, piece.find(u'\0')));
        piece.clear();
    };
    for (char16_t unit : units) {
        piece += unit;
        if (unit == u'\n' || piece.size() == kPieceLength) finish();
    }
    if (!piece.empty()) finish();
    return pieces;
}

void checkPieceRules(const WideString& piece) {
    FUZZ_CHECK(piece.size() <= kPieceLength);
    for (std::size_t i = 0; i < piece.size(); ++i) {
        FUZZ_CHECK(piece[i] != u'\0');
        FUZZ_CHECK(piece[i] <= 0xFF);
        FUZZ_CHECK(piece[i] != u'\n' || i + 1 == piece.size());
    }
}

// The tag rules, modelled directly: white space (U+0009 to U+000D, U+0020,
// U+0085, U+00A0), the exact tag, then the value up to the next "<".
std::optional<WideString> modelMatch(const WideString& piece, std::u16string_view tag) {
    auto isWhite = [](char16_t c) {
        return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0;
    };
    std::size_t start = 0;
    while (start < piece.size() && isWhite(piece[start])) ++start;
    if (piece.size() - start < tag.size()) return std::nullopt;
    if (piece.compare(start, tag.size(), tag.data(), tag.size()) != 0) return std::nullopt;
    const std::size_t end = piece.find(u'<', start + tag.size());
    if (end == WideString::npos) return std::nullopt;
    return piece.substr(start + tag.size(), end - start - tag.size());
}

void checkTagValues(const WideString& piece) {
    static const std::vector<std::u16string_view> kTags = [] {
        std::vector<std::u16string_view> tags{kCredentialsTag};
        for (const ManifestTagInfo& info : kManifestTags) tags.push_back(info.text);
        return tags;
    }();
    for (std::u16string_view tag : kTags) {
        const auto value = matchTag(piece, tag);
        FUZZ_CHECK(value == modelMatch(piece, tag));
        if (value) FUZZ_CHECK(isTrueValue(*value) == (*value == u"true"));
    }
}

}  // namespace
}  // namespace launcher::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace launcher;
    using namespace launcher::fuzz;
    if (size == 0) return 0;

    FakeWindows windows;
    windows.maxBytesPerRead = data[0] == 0 ? SIZE_MAX : data[0];
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const WideString path = u"C:\\Packages\\korvalen-1-b-c\\kvatoms.xml";
    windows.files[path] = bytes;
    const std::vector<WideString> expected = modelPieces(bytes);

    // The same reader twice over the same file: reopening starts afresh.
    TagLineReader reader(windows);
    for (int pass = 0; pass < 2; ++pass) {
        FUZZ_CHECK(reader.open(path));
        std::vector<WideString> pieces;
        WideString line;
        while (reader.nextLine(line)) {
            checkPieceRules(line);
            checkTagValues(line);
            pieces.push_back(line);
            FUZZ_CHECK(pieces.size() <= expected.size());
        }
        FUZZ_CHECK(pieces == expected);
        FUZZ_CHECK(!reader.nextLine(line));  // the end stays the end
        reader.close();
        FUZZ_CHECK(!reader.isOpen());
    }
    FUZZ_CHECK(windows.outstandingTotal() == 0);
    FUZZ_CHECK(windows.badReleases == 0);
    return 0;
}
