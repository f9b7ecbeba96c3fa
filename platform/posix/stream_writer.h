// What the POSIX mains of the tools write to their standard streams.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string_view>

namespace launcher {

// Writes `utf8` to `stream` and flushes it at once, so that what goes to
// standard output and to standard error reaches a reader of both in the
// order it was written.
void writeAndFlush(std::FILE* stream, std::string_view utf8);

// Whether `stream` writes to a terminal.
bool isTerminal(std::FILE* stream);

// The columns of the terminal `stream` writes to: nothing when it writes to
// none; 0 when it does but does not say how wide it is.
std::optional<std::size_t> terminalColumns(std::FILE* stream);

}  // namespace launcher
