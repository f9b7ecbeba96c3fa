// The two halves of a path at its last backslash: the launcher's own path
// gives its directory and file name this way, and the installer's relative
// path gives the directory that holds the atom files.
#pragma once

#include "platform/file_reader.h"

namespace launcher {

// The characters before the last backslash of `path` (the whole path when it
// has none).
inline WideString moduleDirectory(const WideString& path) {
    const std::size_t lastBackslash = path.rfind(u'\\');
    return lastBackslash == WideString::npos ? path : path.substr(0, lastBackslash);
}

// The characters after the last backslash of `path` (the whole path when it
// has none).
inline WideString moduleFileName(const WideString& path) {
    const std::size_t lastBackslash = path.rfind(u'\\');
    return lastBackslash == WideString::npos ? path : path.substr(lastBackslash + 1);
}

}  // namespace launcher
