#include "inspector/json_text.h"

#include <cstdio>

namespace launcher::inspector {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Calls `emit` with each code point of `text`; lone surrogates give U+FFFD.
template <typename Emit>
void forEachCodePoint(std::u16string_view text, Emit emit) {
    for (std::size_t i = 0; i < text.size();) emit(nextCodePoint(text, i));
}

std::string hex4(char32_t c) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(c));
    return digits;
}

}  // namespace

WideString utf16FromUtf8(std::string_view text) {
    WideString out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t c = 0;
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
            if ((next & 0xC0) != 0x80) {
                wellFormed = false;
            } else {
                c = (c << 6) | (next & 0x3F);
            }
        }
        if (wellFormed && (c < smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
            wellFormed = false;
        if (!wellFormed) {
            out += static_cast<char16_t>(kReplacement);
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += length;
    }
    return out;
}

std::string jsonString(std::u16string_view text) {
    std::string out = "\"";
    forEachCodePoint(text, [&out](char32_t c) {
        switch (c) {
            case u'"':
                out += "\\\"";
                break;
            case u'\\':
                out += "\\\\";
                break;
            case u'\b':
                out += "\\b";
                break;
            case u'\f':
                out += "\\f";
                break;
            case u'\n':
                out += "\\n";
                break;
            case u'\r':
                out += "\\r";
                break;
            case u'\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u" + hex4(c);
                } else {
                    appendUtf8(out, c);
                }
        }
    });
    out += '"';
    return out;
}

std::string jsonString(std::string_view asciiText) {
    return jsonString(WideString(asciiText.begin(), asciiText.end()));
}

std::string plainForReport(std::u16string_view text) {
    std::string out;
    forEachCodePoint(text, [&out](char32_t c) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            out += "{U+" + hex4(c) + "}";
        } else {
            appendUtf8(out, c);
        }
    });
    return out;
}

std::string quotedForReport(std::u16string_view text) { return '"' + plainForReport(text) + '"'; }

void JsonWriter::beforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (depth_ > 0) {
        if (!firstInContainer_) out_ += ',';
        out_ += '\n';
        out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
    }
    firstInContainer_ = false;
}

void JsonWriter::open(char bracket) {
    beforeValue();
    out_ += bracket;
    ++depth_;
    firstInContainer_ = true;
}

void JsonWriter::close(char bracket) {
    --depth_;
    if (!firstInContainer_) {
        out_ += '\n';
        out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
    }
    out_ += bracket;
    firstInContainer_ = false;
}

void JsonWriter::beginObject() { open('{'); }
void JsonWriter::endObject() { close('}'); }
void JsonWriter::beginArray() { open('['); }
void JsonWriter::endArray() { close(']'); }

JsonWriter& JsonWriter::key(std::string_view name) {
    beforeValue();
    out_ += jsonString(name);
    out_ += ": ";
    afterKey_ = true;
    return *this;
}

void JsonWriter::value(std::u16string_view text) {
    beforeValue();
    out_ += jsonString(text);
}

void JsonWriter::value(std::string_view asciiText) {
    beforeValue();
    out_ += jsonString(asciiText);
}

void JsonWriter::boolean(bool flag) {
    beforeValue();
    out_ += flag ? "true" : "false";
}

void JsonWriter::number(std::int64_t number) {
    beforeValue();
    out_ += std::to_string(number);
}

void JsonWriter::null() {
    beforeValue();
    out_ += "null";
}

std::string JsonWriter::finish() { return out_ + '\n'; }

}  // namespace launcher::inspector
