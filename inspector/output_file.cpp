// The file an option names for a report of its own (--sarif FILE), written
// through the C++ library: relative to the current directory, made or
// replaced, on every system.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "inspector/cli.h"

namespace launcher::inspector {

bool InspectorHost::writeFile(const WideString& path, const std::string& bytes, std::string& why) {
    errno = 0;
    std::ofstream file(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    if (file) file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (file) file.close();
    if (file) return true;
    why = errno != 0 ? std::strerror(errno) : "it cannot be written";
    return false;
}

}  // namespace launcher::inspector
