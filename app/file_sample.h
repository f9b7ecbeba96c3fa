// The first bytes of the file the run opened last, kept by a decorator of
// the seam as the run reads it: the trace describes a manifest that yields
// nothing from them, and reads nothing the run does not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/forwarding_windows.h"

namespace launcher {

// The first bytes of the file the run opened last, and how many it read.
struct FileSample {
    FileHandle file = FileHandle::none;
    std::string firstBytes;  // up to kFileLookBytes
    std::uint64_t bytesRead = 0;
};

// Every call goes to the inner seam unchanged; a file that opens starts a new
// sample, and what is read from it goes into the sample.
class FileSampling final : public ForwardingWindows {
public:
    explicit FileSampling(WindowsInterface& inner) : ForwardingWindows(inner) {}

    FileHandle openFileForReading(const WideString& path, FileOpenError& error) override;
    std::ptrdiff_t readFile(FileHandle file, unsigned char* buffer, std::size_t capacity) override;

    const FileSample& sample() const { return sample_; }

private:
    FileSample sample_;
};

}  // namespace launcher
