#include "platform/posix/stream_writer.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace launcher {

void writeAndFlush(std::FILE* stream, std::string_view utf8) {
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fflush(stream);
}

bool isTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

std::optional<std::size_t> terminalColumns(std::FILE* stream) {
    if (!isTerminal(stream)) return std::nullopt;
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return std::size_t{0};
    return std::size_t{size.ws_col};
}

}  // namespace launcher
