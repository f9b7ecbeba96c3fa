// The seam over a POSIX file system, for tools that run the launcher's stages
// natively on Linux.
//
// File operations take the launcher's paths as it builds them and open them
// on the POSIX side: every "\" becomes "/", and the text is handed to the
// system as UTF-8. A path component that does not exist as written is looked
// up again ignoring the letter case of A to Z, as Windows would find it. Only
// regular files open; a path ending in a separator never does.
#pragma once

#include <optional>
#include <string>

#include "platform/file_reader.h"

namespace launcher {

// The POSIX path (UTF-8, "/" separators) that a launcher path stands for;
// nothing when the text is not valid UTF-16.
std::optional<std::string> posixPathFor(const WideString& launcherPath);

class PosixFiles final : public FileReader {
public:
    FileHandle openFileForReading(const WideString& path, FileOpenError& error) override;
    std::ptrdiff_t readFile(FileHandle file, unsigned char* buffer, std::size_t capacity) override;
    void closeFile(FileHandle file) override;
};

}  // namespace launcher
