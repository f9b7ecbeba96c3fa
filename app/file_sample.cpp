#include "app/file_sample.h"

#include <algorithm>

#include "manifest/file_look.h"

namespace launcher {

FileHandle FileSampling::openFileForReading(const WideString& path, FileOpenError& error) {
    const FileHandle file = ForwardingWindows::openFileForReading(path, error);
    if (file != FileHandle::none) {
        sample_.file = file;
        sample_.firstBytes.clear();
        sample_.bytesRead = 0;
    }
    return file;
}

std::ptrdiff_t FileSampling::readFile(FileHandle file, unsigned char* buffer,
                                      std::size_t capacity) {
    const std::ptrdiff_t count = ForwardingWindows::readFile(file, buffer, capacity);
    if (count > 0 && file == sample_.file) {
        const auto read = static_cast<std::size_t>(count);
        sample_.bytesRead += read;
        const std::size_t room = kFileLookBytes - sample_.firstBytes.size();
        sample_.firstBytes.append(reinterpret_cast<const char*>(buffer), std::min(room, read));
    }
    return count;
}

}  // namespace launcher
