// Which log file the environment names for the run trace.
#pragma once

#include <optional>
#include <string_view>

#include "platform/wide_string.h"

namespace launcher {

// The environment variable that names the log file.
inline constexpr char16_t kTraceVariable[] = u"KORVALEN_LAUNCHER_LOG";

// True for a path the trace may open: absolute with a drive letter
// ("C:\logs\run.log") or on a share ("\\server\share\run.log"), and shorter
// than the 260 characters a plain path may have.
bool isUsableTracePath(std::u16string_view path);

// What the variable's value would name: the value, or what stands between
// double quotes around it (what `set X="C:\a b\run.log"` stores in cmd), with
// each "/" read as "\", usable or not.
WideString tracePathCandidate(std::u16string_view value);

// The log file that the variable's value names: its candidate, when that is a
// usable path.
std::optional<WideString> tracePathFrom(std::u16string_view value);

}  // namespace launcher
