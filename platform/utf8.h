// UTF-16 and UTF-8, for what talks to people and to POSIX file systems (the
// reports, the tests, the inspector).
#pragma once

#include <string>
#include <string_view>

namespace launcher {

// Appends code point `c` to `out` in UTF-8.
inline void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes the code point at text[i] (a surrogate pair counts as one) and
// advances `i` past it; a surrogate without its partner gives U+FFFD.
inline char32_t nextCodePoint(std::u16string_view text, std::size_t& i) {
    const char32_t unit = text[i++];
    if (unit < 0xD800 || unit > 0xDFFF) return unit;
    if (unit < 0xDC00 && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF)
        return 0x10000 + ((unit - 0xD800) << 10) + (text[i++] - 0xDC00);
    return 0xFFFD;
}

// UTF-16 to UTF-8; a surrogate without its partner becomes U+FFFD.
inline std::string utf8FromUtf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) appendUtf8(out, nextCodePoint(text, i));
    return out;
}

// Decodes the well-formed UTF-8 sequence at text[i] into `c` and advances `i`
// past it; false (and `i` unchanged) when the byte there begins none.
inline bool nextUtf8CodePoint(std::string_view text, std::size_t& i, char32_t& c) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t smallest = 0;
    if (lead < 0x80) {
        length = 1;
        c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
        smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        smallest = 0x10000;
    }
    bool wellFormed = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; wellFormed && k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        wellFormed = (next & 0xC0) == 0x80;
        c = (c << 6) | (next & 0x3F);
    }
    if (wellFormed && (c < smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
        wellFormed = false;
    if (wellFormed) i += length;
    return wellFormed;
}

// UTF-8 to UTF-16. A byte that does not belong to a well-formed sequence
// becomes U+FFFD.
inline std::u16string utf16FromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        if (!nextUtf8CodePoint(text, i, c)) {
            out += u'\uFFFD';
            ++i;
        } else if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// A POSIX name, whose bytes need not be UTF-8, as UTF-16 without loss: each
// byte that begins no well-formed sequence becomes the unpaired surrogate
// U+DC00 + byte (U+DC80 to U+DCFF), which no UTF-8 text gives, so that
// posixBytesFromUtf16 gives the same bytes back.
inline std::u16string utf16FromPosixBytes(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t from = i;
        char32_t c = 0;
        if (!nextUtf8CodePoint(bytes, i, c)) {
            out += static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(bytes[from]));
            ++i;
        } else if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// The bytes utf16FromPosixBytes made `text` from: UTF-8, each unpaired
// U+DC80 to U+DCFF as its byte; another unpaired surrogate becomes U+FFFD.
inline std::string posixBytesFromUtf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char16_t unit = text[i];
        const char32_t c = nextCodePoint(text, i);
        if (c == 0xFFFD && unit >= 0xDC80 && unit <= 0xDCFF)
            out += static_cast<char>(unit - 0xDC00);
        else
            appendUtf8(out, c);
    }
    return out;
}

}  // namespace launcher
