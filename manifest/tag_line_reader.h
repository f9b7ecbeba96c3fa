// Line-oriented reading of manifest and atom files.
//
// The files are 8-bit text read in text mode: every byte becomes one UTF-16
// code unit of the same value, a carriage return directly before a line feed
// is dropped, byte 0x1A ends the file, and a line is handed out in pieces of at
// most 259 units (a line feed, when the piece reaches one, is its last unit).
// A NUL ends the usable text of its piece. Only a buffer of fixed size is held,
// whatever the length of the file.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/file_reader.h"

namespace launcher {

constexpr std::size_t kMaxPieceLength = 259;

class TagLineReader {
public:
    explicit TagLineReader(FileReader& files);
    ~TagLineReader();
    TagLineReader(const TagLineReader&) = delete;
    TagLineReader& operator=(const TagLineReader&) = delete;

    // Opens `path` for reading (read and write sharing). False when the file
    // cannot be opened for any reason, and, without asking the system, when
    // the path is longer than Windows opens (run/path_limit.h). Closes a file
    // opened earlier first.
    bool open(const WideString& path);
    // Next piece of the file, up to its first NUL. False at the end of the
    // file (or on a read error), `line` then unchanged. The view points into
    // the reader's own buffer: it holds until the next nextLine or open.
    bool nextLine(std::u16string_view& line);
    // The same, copied into `line`.
    bool nextLine(WideString& line);
    void close();
    bool isOpen() const { return file_ != FileHandle::none; }
    // The line (counted from 1 by line feeds) that the piece last returned
    // belongs to; the pieces of one long line share its number.
    std::size_t lineNumber() const { return lineNumber_; }
    // Which piece of its line the piece last returned is, 0 for the first.
    std::size_t pieceIndex() const { return pieceIndex_; }

private:
    // Reads the next block into buffer_ and sets end_ to its size; false (end_
    // unchanged) at the end of the file or on a read error.
    bool refill();

    FileReader& files_;
    FileHandle file_ = FileHandle::none;
    std::vector<unsigned char> buffer_;            // the block read last
    std::array<char16_t, kMaxPieceLength> piece_;  // the piece handed out
    std::size_t position_ = 0;
    std::size_t end_ = 0;
    bool exhausted_ = false;  // end of file or a read error
    std::size_t lineNumber_ = 0;
    std::size_t pieceIndex_ = 0;
    bool atLineStart_ = true;  // the next piece begins a line
};

// When `line` (after leading white space) starts with `tag`, the position
// just after the tag, where its value begins; nothing otherwise.
std::optional<std::size_t> tagValueStart(std::u16string_view line, std::u16string_view tag);

// When `line` (after leading white space) starts with `tag`, returns the text
// between the tag and the next "<"; nothing when the tag does not match or no
// "<" follows it.
std::optional<WideString> matchTag(std::u16string_view line, std::u16string_view tag);

// True exactly for the four characters "true".
bool isTrueValue(std::u16string_view value);

}  // namespace launcher
