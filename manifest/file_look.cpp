#include "manifest/file_look.h"

#include <algorithm>

#include "manifest/tag_line_reader.h"
#include "platform/ascii_case.h"

namespace launcher {
namespace {

// The byte-order mark as the tag-line reader hands it out: one character a byte.
constexpr std::u16string_view kByteOrderMarkCharacters = u"\u00EF\u00BB\u00BF";

bool isTagLineWhiteSpace(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0;
}

}  // namespace

bool startsWithUtf8ByteOrderMark(std::string_view firstBytes) {
    return firstBytes.starts_with("\xEF\xBB\xBF");
}

bool looksLikeUtf16(std::string_view firstBytes) {
    if (firstBytes.starts_with("\xFF\xFE") || firstBytes.starts_with("\xFE\xFF")) return true;
    const std::size_t sample = std::min(firstBytes.size(), kFileLookBytes) & ~std::size_t{1};
    if (sample < 4) return false;
    bool evenNul = true;
    bool oddNul = true;
    for (std::size_t i = 0; i < sample; i += 2) {
        evenNul = evenNul && firstBytes[i] == '\0';
        oddNul = oddNul && firstBytes[i + 1] == '\0';
    }
    return evenNul || oddNul;
}

std::optional<std::u16string_view> tagBehindByteOrderMark(
    std::u16string_view firstPiece, const std::vector<std::u16string_view>& tags) {
    if (!firstPiece.starts_with(kByteOrderMarkCharacters)) return std::nullopt;
    const std::u16string_view rest = firstPiece.substr(kByteOrderMarkCharacters.size());
    for (const std::u16string_view tag : tags)
        if (tagValueStart(rest, tag)) return tag;
    return std::nullopt;
}

std::optional<TagInOtherCase> tagInOtherLetterCase(std::u16string_view piece,
                                                   const std::vector<std::u16string_view>& tags) {
    std::size_t start = 0;
    while (start < piece.size() && isTagLineWhiteSpace(piece[start])) ++start;
    const std::u16string_view text = piece.substr(start);
    for (const std::u16string_view tag : tags) {
        if (text.starts_with(tag) || !startsWithIgnoringAsciiCase(text, tag)) continue;
        return TagInOtherCase{tag, WideString(text.substr(0, tag.size()))};
    }
    return std::nullopt;
}

}  // namespace launcher
