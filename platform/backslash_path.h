// A backslash path cut at its last backslash.
#pragma once

#include "platform/wide_string.h"

namespace launcher {

// The characters before the last backslash of `path` (the whole path when it
// has none).
inline WideString beforeLastBackslash(const WideString& path) {
    const std::size_t lastBackslash = path.rfind(u'\\');
    return lastBackslash == WideString::npos ? path : path.substr(0, lastBackslash);
}

// The characters after the last backslash of `path` (the whole path when it
// has none).
inline WideString afterLastBackslash(const WideString& path) {
    const std::size_t lastBackslash = path.rfind(u'\\');
    return lastBackslash == WideString::npos ? path : path.substr(lastBackslash + 1);
}

}  // namespace launcher
