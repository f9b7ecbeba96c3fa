// For tests: a package file saved as UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace launcher::inspector::testing {

// The ASCII `text` as UTF-16 little-endian bytes, after the byte-order mark
// unless `mark` is false.
inline std::string utf16Le(std::string_view text, bool mark = true) {
    std::string bytes = mark ? "\xFF\xFE" : "";
    for (const char c : text) bytes += std::string{c, '\0'};
    return bytes;
}

}  // namespace launcher::inspector::testing
