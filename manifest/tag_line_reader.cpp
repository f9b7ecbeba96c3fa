#include "manifest/tag_line_reader.h"

#include <algorithm>
#include <utility>

#include "run/path_limit.h"

namespace launcher {
namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

constexpr unsigned char kLineFeed = 0x0A;
constexpr unsigned char kCarriageReturn = 0x0D;
constexpr unsigned char kEndOfFile = 0x1A;

bool isTagLineWhiteSpace(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0;
}

}  // namespace

TagLineReader::TagLineReader(FileReader& files) : files_(files) {}

TagLineReader::~TagLineReader() { close(); }

bool TagLineReader::open(const WideString& path) {
    close();
    if (isLongerThanWindowsOpens(path)) return false;
    FileOpenError error;
    file_ = files_.openFileForReading(path, error);
    if (file_ == FileHandle::none) return false;
    if (buffer_.empty()) buffer_.resize(kBlockSize);
    lineNumber_ = 0;
    pieceIndex_ = 0;
    atLineStart_ = true;
    position_ = end_ = 0;
    exhausted_ = false;
    return true;
}

void TagLineReader::close() {
    if (file_ != FileHandle::none) files_.closeFile(std::exchange(file_, FileHandle::none));
}

bool TagLineReader::refill() {
    if (exhausted_ || file_ == FileHandle::none) return false;
    const std::ptrdiff_t count = files_.readFile(file_, buffer_.data(), buffer_.size());
    if (count <= 0) {
        exhausted_ = true;
        return false;
    }
    end_ = static_cast<std::size_t>(count);
    return true;
}

bool TagLineReader::nextLine(std::u16string_view& line) {
    std::size_t length = 0;
    std::size_t usableLength = kMaxPieceLength;  // up to the first NUL
    // A local copy, so that the compiler can keep it in a register.
    std::size_t position = position_;
    while (length < kMaxPieceLength) {
        if (position == end_) {
            if (!refill()) break;
            position = 0;
        }
        char16_t unit = buffer_[position];
        if (unit == kEndOfFile) break;  // it stays unread, so every later call stops at it
        ++position;
        if (unit == kCarriageReturn) {
            // Dropped when a line feed follows, also one at the start of the next block.
            if (position == end_ && refill()) position = 0;
            if (position != end_ && buffer_[position] == kLineFeed) {
                ++position;
                unit = kLineFeed;
            }
        }
        if (unit == 0) usableLength = std::min(usableLength, length);
        piece_[length++] = unit;
        if (unit == kLineFeed) break;
    }
    position_ = position;
    if (length == 0) return false;
    pieceIndex_ = atLineStart_ ? 0 : pieceIndex_ + 1;
    if (atLineStart_) ++lineNumber_;
    atLineStart_ = piece_[length - 1] == kLineFeed;
    line = std::u16string_view(piece_.data(), std::min(length, usableLength));
    return true;
}

bool TagLineReader::nextLine(WideString& line) {
    std::u16string_view piece;
    if (!nextLine(piece)) return false;
    line.assign(piece);
    return true;
}

std::optional<std::size_t> tagValueStart(std::u16string_view line, std::u16string_view tag) {
    std::size_t start = 0;
    while (start < line.size() && isTagLineWhiteSpace(line[start])) ++start;
    if (line.substr(start, tag.size()) != tag) return std::nullopt;
    return start + tag.size();
}

std::optional<WideString> matchTag(std::u16string_view line, std::u16string_view tag) {
    const std::optional<std::size_t> valueStart = tagValueStart(line, tag);
    if (!valueStart) return std::nullopt;
    const std::size_t valueEnd = line.find(u'<', *valueStart);
    if (valueEnd == std::u16string_view::npos) return std::nullopt;
    return WideString(line.substr(*valueStart, valueEnd - *valueStart));
}

bool isTrueValue(std::u16string_view value) { return value == u"true"; }

}  // namespace launcher
