// Text as the reports show it: one line of UTF-8 per value, control
// characters and quotes written visibly, codes in hex.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/utf8.h"

namespace launcher {

namespace report_text {

// `opening`, `byte` in two upper-case hex digits, then "}".
inline void appendBraced(std::string& out, const char* opening, unsigned byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += opening;
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
    out += '}';
}

// `c` in UTF-8, or as {U+000D} when it is a control character.
inline void appendCodePoint(std::string& out, char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        appendBraced(out, "{U+00", static_cast<unsigned>(c));
    else
        appendUtf8(out, c);
}

}  // namespace report_text

// `text` for a line of a report: UTF-8, with control characters written as
// {U+000D} so that every line stays one line, and an unpaired surrogate as
// its code ({U+DCFF}).
inline std::string plainForReport(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char16_t unit = text[i];
        const char32_t c = nextCodePoint(text, i);
        // An unpaired surrogate (on Linux, a byte of a name that is not
        // UTF-8: utf16FromPosixBytes) as its code, not as U+FFFD.
        if (c == 0xFFFD && unit >= 0xD800 && unit <= 0xDFFF) {
            report_text::appendBraced(out, "{U+", unit >> 8);
            out.pop_back();
            report_text::appendBraced(out, "", unit & 0xFF);
        } else {
            report_text::appendCodePoint(out, c);
        }
    }
    return out;
}

// The same in double quotes. A double quote inside is written {U+0022}, and
// so is the "{" of a "{U+" in the text ({U+007B}), so that the quotes around
// the text are the only ones and every "{U+" is one character.
inline std::string quotedForReport(std::u16string_view text) {
    std::string out = "\"";
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool quote = text[i] == u'"';
        if (!quote && !(text[i] == u'{' && text.substr(i + 1).starts_with(u"U+"))) continue;
        out += plainForReport(text.substr(from, i - from));
        out += quote ? "{U+0022}" : "{U+007B}";
        from = i + 1;
    }
    return out + plainForReport(text.substr(from)) + '"';
}

// The pieces one after another, made in one allocation rather than with a
// temporary string per "+" (which also keeps the code small).
inline std::string joined(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (const std::string_view piece : pieces) size += piece.size();
    std::string text;
    text.reserve(size);
    for (const std::string_view piece : pieces) text += piece;
    return text;
}

// Bytes that should be UTF-8 (a POSIX file name, say) for a line of a report:
// as plainForReport, and each byte that begins no well-formed sequence
// written as {0xFF}, so that any name can be shown, in JSON too.
inline std::string plainBytesForReport(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t c = 0;
        if (nextUtf8CodePoint(bytes, i, c))
            report_text::appendCodePoint(out, c);
        else
            report_text::appendBraced(out, "{0x", static_cast<unsigned char>(bytes[i++]));
    }
    return out;
}

// A 32-bit code as reports show it: 0x and eight upper-case hex digits.
inline std::string hexForReport(std::uint32_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
    return text;
}

}  // namespace launcher
