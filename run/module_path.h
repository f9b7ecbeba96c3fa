// The launcher's own path, cut into its directory and its file name.
#pragma once

#include "platform/backslash_path.h"

namespace launcher {

// The directory the module lives in, without a trailing backslash.
inline WideString moduleDirectory(const WideString& path) { return beforeLastBackslash(path); }

// The module's file name.
inline WideString moduleFileName(const WideString& path) { return afterLastBackslash(path); }

}  // namespace launcher
