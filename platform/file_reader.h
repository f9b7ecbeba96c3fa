// Reading files, and nothing else: what the tag-line reader, the manifest and
// the credential scan need of the system. The full Windows seam extends it;
// tools that only read package files (kvinspect on Linux) implement just this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/wide_string.h"

namespace launcher {

// An open file. Zero is "none".
enum class FileHandle : std::uintptr_t { none = 0 };

// Why a file did not open: the system's error code (as GetLastError gives it
// after CreateFileW; other systems give the Windows code for the same
// failure), or that what opened is no disk file (a device, a pipe), which
// then was closed again at once.
struct FileOpenError {
    std::uint32_t code = 0;  // 0 when the system opened it
    bool notADiskFile = false;
};

class FileReader {
public:
    virtual ~FileReader() = default;

    // Opens a file for reading its bytes, sharing read and write access with
    // others (deleting or renaming it is refused while it is open). none when
    // it cannot be opened for any reason, or is not a disk file; `error` then
    // says why (it is left as it is when the file opens).
    virtual FileHandle openFileForReading(const WideString& path, FileOpenError& error) = 0;
    // Reads up to `capacity` bytes. Returns the count read, 0 at the end of the
    // file, or a negative number on a read error.
    virtual std::ptrdiff_t readFile(FileHandle file, unsigned char* buffer,
                                    std::size_t capacity) = 0;
    virtual void closeFile(FileHandle file) = 0;
};

// Whether `path` opens for reading (it is closed again at once).
inline bool fileOpens(FileReader& files, const WideString& path) {
    FileOpenError error;
    const FileHandle file = files.openFileForReading(path, error);
    if (file == FileHandle::none) return false;
    files.closeFile(file);
    return true;
}

}  // namespace launcher
