// What the POSIX mains of the tools write to their standard streams.
#pragma once

#include <cstdio>
#include <string_view>

namespace launcher {

// Writes `utf8` to `stream` and flushes it at once, so that what goes to
// standard output and to standard error reaches a reader of both in the
// order it was written.
void writeAndFlush(std::FILE* stream, std::string_view utf8);

}  // namespace launcher
