#include "platform/posix/stream_writer.h"

namespace launcher {

void writeAndFlush(std::FILE* stream, std::string_view utf8) {
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fflush(stream);
}

}  // namespace launcher
