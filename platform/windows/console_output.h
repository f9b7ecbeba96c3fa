// Writing a console program's report to its standard output or error: to a
// console as UTF-16, so that any code page shows the text; to a file or pipe
// as the UTF-8 bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace launcher {

enum class StandardStream { output, error };

// Writes all of `utf8` to `stream`. A console takes it in pieces well below
// the size that older consoles refuse outright (about 64 KB); a piece or a
// write that is refused ends the output there.
void writeStandardStream(StandardStream stream, std::string_view utf8);

// Whether `stream` writes to a console.
bool isConsole(StandardStream stream);

// The columns of the console window that `stream` writes to: nothing when it
// writes to no console; 0 when the console does not say how wide it is.
std::optional<std::size_t> consoleColumns(StandardStream stream);

}  // namespace launcher
