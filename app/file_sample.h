// The first bytes of the file the run opened last, kept by a decorator of
// the seam as the run reads it: the trace describes a manifest that yields
// nothing from them, and reads nothing the run does not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/windows_interface.h"

namespace launcher {

// The first bytes of the file the run opened last, and how many it read.
struct FileSample {
    FileHandle file = FileHandle::none;
    std::string firstBytes;  // up to kFileLookBytes
    std::uint64_t bytesRead = 0;

    // `opened` opened: the sample starts again, from it.
    void start(FileHandle opened);
    // `count` bytes were read from `from`: kept when it is the sampled file.
    void add(FileHandle from, const unsigned char* bytes, std::size_t count);
};

// `Seam` (a ForwardingWindows, or a decorator derived from it) that keeps a
// FileSample of the files read through it: every call goes on unchanged, a
// file that opens starts a new sample, what is read from it goes into the
// sample. It is stacked on the decorator it extends rather than wrapped
// around it, so that the launcher carries one table of forwarded calls, not
// one per decorator.
template <typename Seam>
class FileSampling final : public Seam {
public:
    using Seam::Seam;

    FileHandle openFileForReading(const WideString& path, FileOpenError& error) override {
        const FileHandle file = Seam::openFileForReading(path, error);
        if (file != FileHandle::none) sample_.start(file);
        return file;
    }

    std::ptrdiff_t readFile(FileHandle file, unsigned char* buffer, std::size_t capacity) override {
        const std::ptrdiff_t count = Seam::readFile(file, buffer, capacity);
        if (count > 0) sample_.add(file, buffer, static_cast<std::size_t>(count));
        return count;
    }

    const FileSample& sample() const { return sample_; }

private:
    FileSample sample_;
};

}  // namespace launcher
