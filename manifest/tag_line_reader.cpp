#include "manifest/tag_line_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace launcher {
namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

constexpr unsigned char kLineFeed = 0x0A;
constexpr unsigned char kCarriageReturn = 0x0D;
constexpr unsigned char kEndOfFile = 0x1A;

// Bytes that need more than a plain copy while a piece is assembled.
constexpr std::array<bool, 256> kSpecialBytes = [] {
    std::array<bool, 256> table{};
    table[kLineFeed] = true;
    table[kCarriageReturn] = true;
    table[kEndOfFile] = true;
    table[0] = true;  // ends the usable text of the piece
    return table;
}();

// Word-at-a-time test for the run copy: true when some byte of `word` is below
// 0x1B, which every special byte and NUL are. Exact as a yes/no test.
using Word = std::size_t;
constexpr Word kEveryByte = ~Word{0} / 0xFF;  // 0x0101...01
bool hasByteBelow1B(Word word) {
    return ((word - kEveryByte * 0x1B) & ~word & (kEveryByte * 0x80)) != 0;
}

bool isTagLineWhiteSpace(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0;
}

}  // namespace

TagLineReader::TagLineReader(WindowsInterface& windows) : windows_(windows) {}

TagLineReader::~TagLineReader() { close(); }

bool TagLineReader::open(const WideString& path) {
    close();
    file_ = windows_.openFileForReading(path);
    if (file_ == FileHandle::none) return false;
    if (buffer_.empty()) buffer_.resize(kBlockSize);
    lineNumber_ = 0;
    atLineStart_ = true;
    position_ = end_ = 0;
    exhausted_ = false;
    return true;
}

void TagLineReader::close() {
    if (file_ != FileHandle::none) windows_.closeFile(std::exchange(file_, FileHandle::none));
}

bool TagLineReader::refill() {
    position_ = end_ = 0;
    if (exhausted_ || file_ == FileHandle::none) return false;
    const std::ptrdiff_t count = windows_.readFile(file_, buffer_.data(), buffer_.size());
    if (count <= 0) {
        exhausted_ = true;
        return false;
    }
    end_ = static_cast<std::size_t>(count);
    return true;
}

bool TagLineReader::nextLine(WideString& line) {
    std::array<char16_t, kMaxPieceLength> piece;
    std::size_t length = 0;
    std::size_t usableLength = kMaxPieceLength;  // up to the first NUL
    while (length < kMaxPieceLength) {
        if (position_ == end_ && !refill()) break;

        // Copy the run of ordinary bytes.
        const unsigned char* bytes = buffer_.data() + position_;
        const std::size_t limit = std::min(end_ - position_, kMaxPieceLength - length);
        std::size_t run = 0;
        while (run + sizeof(Word) <= limit) {
            unsigned char chunk[sizeof(Word)];
            std::memcpy(chunk, bytes + run, sizeof chunk);
            Word word;
            std::memcpy(&word, chunk, sizeof word);
            if (hasByteBelow1B(word)) break;
            for (std::size_t i = 0; i < sizeof chunk; ++i) piece[length + run + i] = chunk[i];
            run += sizeof chunk;
        }
        while (run < limit && !kSpecialBytes[bytes[run]]) {
            piece[length + run] = bytes[run];
            ++run;
        }
        length += run;
        position_ += run;
        if (run == limit) continue;

        const unsigned char byte = bytes[run];
        if (byte == 0) {
            usableLength = std::min(usableLength, length);
            piece[length++] = 0;
            ++position_;
            continue;
        }
        if (byte == kEndOfFile) {
            exhausted_ = true;
            position_ = end_;
            break;
        }
        ++position_;
        if (byte == kLineFeed) {
            piece[length++] = kLineFeed;
            break;
        }
        // A carriage return: dropped when a line feed follows, kept otherwise.
        if (position_ == end_ && !refill()) {
            piece[length++] = kCarriageReturn;
            break;
        }
        if (buffer_[position_] == kLineFeed) {
            // CR LF: the line feed alone ends the piece (there is room for it).
            ++position_;
            piece[length++] = kLineFeed;
            break;
        }
        piece[length++] = kCarriageReturn;
    }
    if (length == 0) return false;
    if (atLineStart_) ++lineNumber_;
    atLineStart_ = piece[length - 1] == kLineFeed;

    line.assign(piece.data(), std::min(length, usableLength));
    return true;
}

std::optional<WideString> matchTag(std::u16string_view line, std::u16string_view tag) {
    std::size_t start = 0;
    while (start < line.size() && isTagLineWhiteSpace(line[start])) ++start;
    if (line.substr(start, tag.size()) != tag) return std::nullopt;
    const std::size_t valueStart = start + tag.size();
    const std::size_t valueEnd = line.find(u'<', valueStart);
    if (valueEnd == std::u16string_view::npos) return std::nullopt;
    return WideString(line.substr(valueStart, valueEnd - valueStart));
}

bool isTrueValue(std::u16string_view value) { return value == u"true"; }

}  // namespace launcher
