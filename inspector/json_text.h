// Text helpers of the inspector: UTF-16 to UTF-8, and a small JSON writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/utf8.h"
#include "platform/windows_interface.h"

namespace launcher::inspector {

// UTF-16 to UTF-8. A surrogate without its partner becomes U+FFFD.
using launcher::utf8FromUtf16;

// UTF-8 to UTF-16. A byte that does not belong to a well-formed sequence
// becomes U+FFFD.
WideString utf16FromUtf8(std::string_view text);

// `text` as a JSON string literal, quotes included, in UTF-8.
std::string jsonString(std::u16string_view text);
std::string jsonString(std::string_view asciiText);

// `text` for a line of the text report: UTF-8, in double quotes, with control
// characters written as {U+000D}.
std::string quotedForReport(std::u16string_view text);
// The same without the quotes.
std::string plainForReport(std::u16string_view text);

// Writes one JSON document, indented by two spaces per level. Keys and values
// are added in order; commas and indentation are the writer's business.
class JsonWriter {
public:
    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The key of the next member; only inside an object.
    JsonWriter& key(std::string_view name);
    void value(std::u16string_view text);
    void value(std::string_view asciiText);
    void value(const char* asciiText) { value(std::string_view(asciiText)); }
    void boolean(bool flag);
    void number(std::int64_t number);
    void null();

    // The document, ending in a line feed.
    std::string finish();

private:
    void beforeValue();
    void open(char bracket);
    void close(char bracket);

    std::string out_;
    int depth_ = 0;
    bool firstInContainer_ = true;
    bool afterKey_ = false;
};

}  // namespace launcher::inspector
