// Cutting UTF-16 text into pieces of a bounded length for a writer that
// refuses long buffers (a console), never between the two halves of a
// surrogate pair.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace launcher {

// The pieces of `text`, in order, each at most `longest` code units (at
// least 2), which together are `text` exactly.
inline std::vector<std::u16string_view> textPieces(std::u16string_view text, std::size_t longest) {
    if (longest < 2) longest = 2;
    std::vector<std::u16string_view> pieces;
    while (!text.empty()) {
        std::size_t length = text.size() < longest ? text.size() : longest;
        const char16_t last = text[length - 1];
        // A high surrogate that would end the piece goes with its partner.
        if (length < text.size() && last >= 0xD800 && last <= 0xDBFF) --length;
        pieces.push_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return pieces;
}

}  // namespace launcher
