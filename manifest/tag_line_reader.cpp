#include "manifest/tag_line_reader.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

namespace launcher {
namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

constexpr unsigned char kLineFeed = 0x0A;
constexpr unsigned char kCarriageReturn = 0x0D;
constexpr unsigned char kEndOfFile = 0x1A;

// Bytes are taken a chunk at a time: a chunk is widened into the piece whole
// and then cut at its first control byte, so the read buffer and the piece
// have a chunk's slack past their end.
constexpr std::size_t kChunk = 32;

// Every byte with a rule of its own (NUL, line feed, carriage return, 0x1A)
// is below 0x1B; the other bytes below it are ordinary and are looked at one
// by one, which costs only time.
constexpr unsigned char kFirstPlainByte = 0x1B;

bool hasRule(unsigned char byte) {
    return byte == kLineFeed || byte == kCarriageReturn || byte == kEndOfFile || byte == 0;
}

static_assert(std::endian::native == std::endian::little);  // byte 0 is the lowest

#if defined(__SSE2__)
// With a vector unit (every x86-64 build): GCC's and Clang's vector
// extensions, which become SSE2 instructions. A comparison gives 0xFF in
// every byte that matches; the first such byte is found in 64-bit halves.
typedef unsigned char ByteVector __attribute__((vector_size(16)));
static_assert(kChunk == 2 * sizeof(ByteVector));

// Index of the first nonzero byte of `flags`, 16 when all are zero.
[[gnu::always_inline]] inline std::size_t firstFlag(const ByteVector& flags) {
    std::uint64_t low, high;
    std::memcpy(&low, &flags, sizeof low);
    std::memcpy(&high, reinterpret_cast<const unsigned char*>(&flags) + sizeof low, sizeof high);
    if (low != 0) return static_cast<std::size_t>(std::countr_zero(low)) / 8;
    if (high != 0) return 8 + static_cast<std::size_t>(std::countr_zero(high)) / 8;
    return sizeof flags;
}

// Stores the 16 bytes of `bytes` at `units` as 16 units.
[[gnu::always_inline]] inline void widen(ByteVector bytes, char16_t* units) {
    for (std::size_t i = 0; i < sizeof bytes; ++i) units[i] = bytes[i];
}

// Widens the kChunk bytes at `bytes` into `units` and returns the index of the
// first byte below kFirstPlainByte among them, kChunk when there is none.
[[gnu::always_inline]] inline std::size_t widenChunk(const unsigned char* bytes, char16_t* units) {
    ByteVector low, high;
    std::memcpy(&low, bytes, sizeof low);
    std::memcpy(&high, bytes + sizeof low, sizeof high);
    widen(low, units);
    widen(high, units + sizeof low);
    const ByteVector lowControl = (ByteVector)(low < kFirstPlainByte);
    const ByteVector highControl = (ByteVector)(high < kFirstPlainByte);
    if (firstFlag(lowControl | highControl) == sizeof(ByteVector)) return kChunk;
    const std::size_t first = firstFlag(lowControl);
    if (first < sizeof(ByteVector)) return first;
    return sizeof(ByteVector) + firstFlag(highControl);
}
#else
// Without one (the 32-bit Windows build): a word at a time.
using Word = std::size_t;
constexpr Word kEveryByte = ~Word{0} / 0xFF;  // 0x0101...01

// Widens bytes from `bytes` into `units`, a word at a time, up to the first
// byte below kFirstPlainByte, and returns its index (the units of its word are
// all stored); kChunk, with the whole chunk stored, when there is none.
[[gnu::always_inline]] inline std::size_t widenChunk(const unsigned char* bytes, char16_t* units) {
    for (std::size_t i = 0; i < kChunk; i += sizeof(Word)) {
        Word word;
        std::memcpy(&word, bytes + i, sizeof word);
        for (std::size_t j = 0; j < sizeof word; ++j)
            units[i + j] = static_cast<unsigned char>(word >> (8 * j));
        // The high bit of each byte below kFirstPlainByte, and maybe of bytes
        // after the first such one: the lowest bit set is exact.
        const Word below = (word - kEveryByte * kFirstPlainByte) & ~word & (kEveryByte * 0x80);
        if (below != 0) return i + static_cast<std::size_t>(std::countr_zero(below)) / 8;
    }
    return kChunk;
}
#endif

bool isTagLineWhiteSpace(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0;
}

}  // namespace

TagLineReader::TagLineReader(FileReader& files) : files_(files) {}

TagLineReader::~TagLineReader() { close(); }

bool TagLineReader::open(const WideString& path) {
    close();
    file_ = files_.openFileForReading(path);
    if (file_ == FileHandle::none) return false;
    if (buffer_.empty()) buffer_.resize(kBlockSize + kChunkSlack);
    lineNumber_ = 0;
    atLineStart_ = true;
    position_ = end_ = 0;
    exhausted_ = false;
    return true;
}

void TagLineReader::close() {
    if (file_ != FileHandle::none) files_.closeFile(std::exchange(file_, FileHandle::none));
}

bool TagLineReader::refill() {
    position_ = end_ = 0;
    if (exhausted_ || file_ == FileHandle::none) return false;
    const std::ptrdiff_t count = files_.readFile(file_, buffer_.data(), kBlockSize);
    if (count <= 0) {
        exhausted_ = true;
        return false;
    }
    end_ = static_cast<std::size_t>(count);
    return true;
}

bool TagLineReader::nextLine(std::u16string_view& line) {
    static_assert(kChunkSlack >= kChunk);
    // The common case: the whole piece and the byte after it are in the
    // buffer, and the piece ends in a line feed (after a carriage return or
    // not) or is a full one without a byte that has a rule.
    if (end_ - position_ <= kMaxPieceLength) {
        // A new block when this one is used up; at the end of the file
        // assemblePiece says so.
        if (position_ != end_ || !refill() || end_ <= kMaxPieceLength) return assemblePiece(line);
    }
    const unsigned char* const bytes = buffer_.data() + position_;
    char16_t* const piece = piece_.data();
    std::size_t stop = 0;  // the first byte with a rule, or kMaxPieceLength
    for (;;) {
        const std::size_t found = widenChunk(bytes + stop, piece + stop);
        stop += found;
        if (stop >= kMaxPieceLength) {
            stop = kMaxPieceLength;
            break;
        }
        if (found < kChunk) {
            if (hasRule(bytes[stop])) break;
            ++stop;
        }
    }
    std::size_t length;
    if (stop == kMaxPieceLength) {
        length = kMaxPieceLength;
        position_ += length;
    } else if (bytes[stop] == kLineFeed) {
        length = stop + 1;
        position_ += length;
    } else if (bytes[stop] == kCarriageReturn && bytes[stop + 1] == kLineFeed) {
        piece[stop] = kLineFeed;
        length = stop + 1;
        position_ += length + 1;
    } else {
        return assemblePiece(line);
    }
    if (atLineStart_) ++lineNumber_;
    atLineStart_ = stop != kMaxPieceLength;
    line = std::u16string_view(piece, length);
    return true;
}

bool TagLineReader::assemblePiece(std::u16string_view& line) {
    char16_t* const piece = piece_.data();
    std::size_t length = 0;
    std::size_t usableLength = kMaxPieceLength;  // up to the first NUL
    while (length < kMaxPieceLength) {
        if (position_ == end_ && !refill()) break;

        // Take the run of plain bytes, a chunk at a time.
        const unsigned char* bytes = buffer_.data() + position_;
        const std::size_t limit = std::min(end_ - position_, kMaxPieceLength - length);
        std::size_t run = 0;
        for (;;) {
            const std::size_t found = widenChunk(bytes + run, piece + length + run);
            if (found < limit - run) {
                run += found;
                break;
            }
            run += kChunk;
            if (run >= limit) {
                run = limit;
                break;
            }
        }
        length += run;
        position_ += run;
        if (run == limit) continue;

        const unsigned char byte = bytes[run];
        ++position_;
        if (byte == 0) {
            usableLength = std::min(usableLength, length);
            piece[length++] = 0;
            continue;
        }
        if (byte == kEndOfFile) {
            exhausted_ = true;
            position_ = end_;
            break;
        }
        if (byte == kLineFeed) {
            piece[length++] = kLineFeed;
            break;
        }
        if (byte != kCarriageReturn) {
            piece[length++] = byte;
            continue;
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

    line = std::u16string_view(piece, std::min(length, usableLength));
    return true;
}

bool TagLineReader::nextLine(WideString& line) {
    std::u16string_view piece;
    if (!nextLine(piece)) return false;
    line.assign(piece);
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
