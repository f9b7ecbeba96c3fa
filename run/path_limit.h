// The longest path that Windows opens as it is written.
//
// A plain path has at most 259 characters (MAX_PATH, 260, holds its
// terminator too). Windows opens a longer one only with the "\\?\" prefix, or
// in a process that declares itself long-path aware on a system where long
// paths are enabled; the launcher does neither, so every path of 260
// characters or more that it would open (the manifest, the atom files) or hand
// to the shell counts as not opening, and the system is not asked. Wine opens
// such paths, Windows refuses them: asking would make the same package work
// under Wine and fail on Windows. A path handed to the process-launch service
// is the service's to judge.
#pragma once

#include <cstddef>
#include <string_view>

namespace launcher {

inline constexpr std::size_t kLongestWindowsPath = 259;

inline bool isLongerThanWindowsOpens(std::u16string_view path) {
    return path.size() > kLongestWindowsPath;
}

}  // namespace launcher
