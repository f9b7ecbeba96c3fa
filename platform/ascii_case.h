// Comparison ignoring the case of the letters A to Z only, as Windows compares
// option words and file names ordinally: no other letter is folded.
#pragma once

#include <algorithm>
#include <string_view>

namespace launcher {

template <typename Char>
constexpr Char foldAsciiLetter(Char c) {
    return (c >= Char('A') && c <= Char('Z')) ? static_cast<Char>(c + (Char('a') - Char('A'))) : c;
}

template <typename Char>
constexpr bool isAsciiLetter(Char c) {
    return foldAsciiLetter(c) >= Char('a') && foldAsciiLetter(c) <= Char('z');
}

template <typename Char>
constexpr bool equalIgnoringAsciiCase(std::basic_string_view<Char> a,
                                      std::basic_string_view<Char> b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](Char x, Char y) {
               return foldAsciiLetter(x) == foldAsciiLetter(y);
           });
}

inline bool startsWithIgnoringAsciiCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() &&
           equalIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

inline bool endsWithIgnoringAsciiCase(std::u16string_view text, std::u16string_view suffix) {
    return text.size() >= suffix.size() &&
           equalIgnoringAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace launcher
