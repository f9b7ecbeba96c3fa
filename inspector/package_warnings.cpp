#include "inspector/package_warnings.h"

#include <algorithm>
#include <utility>

#include "app/run_wording.h"
#include "manifest/credential_scan.h"
#include "manifest/file_look.h"
#include "manifest/package_manifest.h"
#include "manifest/tag_line_reader.h"
#include "params/file_name_parameters.h"
#include "platform/ascii_case.h"
#include "platform/report_text.h"

namespace launcher::inspector {
namespace {

constexpr unsigned char kEndOfFile = 0x1A;
constexpr std::u16string_view kUtf8Mark = u"\u00EF\u00BB\u00BF";  // as the launcher reads it
// A message quotes a value up to this long whole, a longer one by its start.
constexpr std::size_t kLongestQuoted = 200;
constexpr std::size_t kQuotedStart = 80;
// A long line's warning names where this many of its tags lie, and counts
// the rest.
constexpr std::size_t kMaxMentions = 16;
std::string number(std::size_t value) { return std::to_string(value); }
std::string tagName(std::u16string_view tag) { return plainForReport(tag); }

std::string listed(const std::vector<std::size_t>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i == 0 ? "" : i + 1 == lines.size() ? " and " : ", ") + number(lines[i]);
    return text;
}

bool isSpaceOrTab(char16_t c) { return c == u' ' || c == u'\t'; }

// Which of some texts occur anywhere in a stream of characters, fed to it in
// blocks; it keeps only the end of the last block that a text may still
// begin in.
template <typename Char>
class StreamSearch {
public:
    explicit StreamSearch(std::vector<std::basic_string<Char>> texts)
        : texts_(std::move(texts)), found_(texts_.size(), false) {
        for (const auto& text : texts_) longest_ = std::max(longest_, text.size());
    }
    void feed(std::basic_string_view<Char> block) {
        carry_.append(block);
        for (std::size_t i = 0; i < texts_.size(); ++i)
            if (!found_[i] && carry_.find(texts_[i]) != std::basic_string<Char>::npos)
                found_[i] = true;
        const std::size_t keep = longest_ == 0 ? 0 : std::min(carry_.size(), longest_ - 1);
        carry_.erase(0, carry_.size() - keep);
    }
    bool found(std::size_t index) const { return found_[index]; }

private:
    std::vector<std::basic_string<Char>> texts_;
    std::vector<bool> found_;
    std::size_t longest_ = 0;
    std::basic_string<Char> carry_;
};

// The text of a UTF-16 file, in either byte order, its characters above
// U+00FF dropped, fed in blocks of bytes: enough to find the tags it was
// meant to hold, and whether a line of it gives `tag` the value "true". Of
// each line only the start that a tag line needs is kept.
class NarrowedUtf16 {
public:
    NarrowedUtf16(std::u16string_view trueTag, std::vector<std::u16string> tags)
        : trueTag_(trueTag), tags_(std::move(tags)) {}

    void feed(std::string_view bytes) {
        std::u16string text;
        for (const char byte : bytes) {
            if (offset_++ < 2 && decideOrder(byte)) continue;
            if (!pending_) {
                pending_ = static_cast<unsigned char>(byte);
                continue;
            }
            const unsigned char first = *pending_;
            const unsigned char second = static_cast<unsigned char>(byte);
            pending_.reset();
            const unsigned char low = bigEndian_ ? second : first;
            const unsigned char high = bigEndian_ ? first : second;
            if (high == 0) text += static_cast<char16_t>(low);
        }
        tags_.feed(text);
        for (const char16_t c : text) {
            if (c != u'\n') {
                if (line_.size() < kLineStart) line_ += c;
                continue;
            }
            endLine();
        }
    }
    // After the last block.
    void end() {
        if (!line_.empty()) endLine();
    }
    bool saysTrue() const { return saysTrue_; }
    bool holds(std::size_t tag) const { return tags_.found(tag); }

private:
    // The first two bytes: a byte-order mark (skipped), else the order
    // that a NUL first byte shows. True when `byte` is part of the mark.
    bool decideOrder(char byte) {
        first2_ += byte;
        if (first2_.size() < 2) return true;
        if (first2_ == "\xFF\xFE" || first2_ == "\xFE\xFF") {
            bigEndian_ = first2_[0] == '\xFE';
            return true;
        }
        bigEndian_ = first2_[0] == '\0';
        // Not a mark: both bytes are text.
        pending_ = static_cast<unsigned char>(first2_[0]);
        return false;
    }

    void endLine() {
        const std::optional<WideString> value = matchTag(line_, trueTag_);
        if (value && isTrueValue(*value)) saysTrue_ = true;
        line_.clear();
    }

    // A tag line's tag and value lie in far fewer characters.
    static constexpr std::size_t kLineStart = 64 * 1024;
    std::u16string_view trueTag_;
    StreamSearch<char16_t> tags_;
    std::string first2_;
    std::uint64_t offset_ = 0;
    bool bigEndian_ = false;
    std::optional<unsigned char> pending_;
    std::u16string line_;
    bool saysTrue_ = false;
};

}  // namespace

std::optional<std::string> readFilePrefix(FileReader& files, const WideString& path,
                                          std::size_t limit, FileOpenError& error) {
    const FileHandle file = files.openFileForReading(path, error);
    if (file == FileHandle::none) return std::nullopt;
    // Read straight into the result, in reads that grow with it: a launcher
    // takes one, and the one that finds the end, where every read is a call
    // to the system.
    std::string bytes;
    std::size_t size = 0;
    while (size < limit) {
        if (bytes.size() == size)
            bytes.resize(std::min(limit, std::max<std::size_t>(512 * 1024, size * 2)));
        const std::ptrdiff_t count = files.readFile(
            file, reinterpret_cast<unsigned char*>(bytes.data()) + size, bytes.size() - size);
        if (count <= 0) break;
        size += static_cast<std::size_t>(count);
    }
    files.closeFile(file);
    bytes.resize(size);
    return bytes;
}

FileWarnings::FileWarnings(WideString path, std::string file, std::vector<std::u16string_view> tags)
    : path_(std::move(path)), file_(std::move(file)), tags_(std::move(tags)) {}

bool FileWarnings::listing(WarningKind kind) {
    std::size_t& listed = listed_[kind];
    if (listed == kWarningsOfAKindListed) {
        ++pastLimit_[kind];
        return false;
    }
    ++listed;
    return true;
}

void FileWarnings::add(WarningKind kind, std::size_t line, std::string message) {
    if (listing(kind)) found_.push_back({kind, file_, line, std::move(message)});
}

void FileWarnings::add(Warning warning) {
    if (listing(warning.kind)) found_.push_back(std::move(warning));
}

void FileWarnings::piece(std::size_t line, std::size_t index, std::u16string_view text) {
    if (piece_) endPiece(line == line_);
    if (line != line_) endLine();
    line_ = line;
    piece_ = Piece{index, WideString(text), false};
    ++linePieces_;
}

void FileWarnings::matched() {
    if (piece_) piece_->matched = true;
}

void FileWarnings::mention(std::size_t tag, std::string text) {
    if (mentions_ == kMaxMentions) {
        ++unmentioned_;
        return;
    }
    ++mentions_;
    placed_[tag] += (placed_[tag].empty() ? "" : "; ") + text;
}

void FileWarnings::placeTags(const Piece& piece) {
    if (placed_.size() != tags_.size()) placed_.assign(tags_.size(), std::string());
    const std::u16string_view text = piece.text;
    std::size_t longest = 0;
    for (std::size_t t = 0; t < tags_.size(); ++t) {
        const std::u16string_view tag = tags_[t];
        longest = std::max(longest, tag.size());
        // Cut between the piece before and this one.
        if (!lineTail_.empty()) {
            const WideString across = lineTail_ + WideString(text.substr(0, tag.size() - 1));
            for (std::size_t at = across.find(tag); at != WideString::npos;
                 at = across.find(tag, at + 1))
                if (at < lineTail_.size() && at + tag.size() > lineTail_.size())
                    mention(t, tagName(tag) + " is cut between pieces " + number(piece.index) +
                                   " and " + number(piece.index + 1) + ", where it does not count");
        }
        for (std::size_t at = text.find(tag); at != std::u16string_view::npos;
             at = text.find(tag, at + 1)) {
            const bool counts = piece.matched && tagValueStart(text, tag) == at + tag.size();
            mention(t, tagName(tag) + " lies in piece " + number(piece.index + 1) +
                           (counts ? ", where it counts only because it begins that piece"
                                   : ", where it does not count"));
        }
    }
    // A piece cut at a NUL is shorter than the launcher's: no tag is cut
    // across its end.
    const std::size_t keep = longest == 0 ? 0 : longest - 1;
    lineTail_ = text.size() == kMaxPieceLength
                    ? WideString(text.substr(text.size() - std::min(keep, text.size())))
                    : WideString();
}

// The last piece read is complete: what its tags did.
void FileWarnings::endPiece(bool lineContinues) {
    const Piece& piece = *piece_;
    const std::u16string_view text = piece.text;
    // A UTF-8 byte-order mark hides the tag that begins the first line.
    std::size_t hiddenByMark = WideString::npos;
    const bool marked = line_ == 1 && piece.index == 0 && text.starts_with(kUtf8Mark);
    if (marked) {
        for (const std::u16string_view tag : tags_) {
            if (const std::optional<std::size_t> start = tagValueStart(text.substr(3), tag)) {
                hiddenByMark = *start + 3 - tag.size();
                add(WarningKind::byteOrderMark, 1,
                    "The file starts with a UTF-8 byte-order mark, which the launcher reads as "
                    "three characters before " +
                        tagName(tag) +
                        ", so line 1 does not count; save the file without the mark.");
                hidden_.push_back({tag, 1, reasons::hiddenBehindByteOrderMark()});
                break;
            }
        }
    }
    if (piece.index == 0 && !piece.matched && hiddenByMark == WideString::npos)
        misspeltTag(marked ? text.substr(3) : text);
    for (const std::u16string_view tag : tags_) {
        const std::optional<std::size_t> valueStart = tagValueStart(text, tag);
        const std::size_t tagStart = valueStart ? *valueStart - tag.size() : WideString::npos;
        if (valueStart && !piece.matched) {
            add(WarningKind::unclosedValue, line_,
                "The " + tagName(tag) + " line yields nothing: its value has no \"<\" after it " +
                    (lineContinues ? "within the launcher's piece of " + number(kMaxPieceLength) +
                                         " characters"
                     : text.ends_with(u'\n') ? "on that line"
                                             : "before the line's end or a NUL byte in it") +
                    "; end the value with the closing tag on the same line.");
        } else if (valueStart) {
            const std::size_t end = text.find(u'<', *valueStart);
            if (end + 1 < text.size() && text[end + 1] != u'/')
                add(WarningKind::valueCut, line_,
                    "The value of " + tagName(tag) +
                        " ends at a \"<\" that begins no closing tag, so the launcher takes only " +
                        quotedForReport(text.substr(*valueStart, end - *valueStart)) +
                        "; write the value without \"<\".");
        }
        for (std::size_t at = text.find(tag); at != std::u16string_view::npos;
             at = text.find(tag, at + 1)) {
            if (at == tagStart || at == hiddenByMark) continue;
            add(WarningKind::tagNotAtLineStart, line_,
                tagName(tag) + " at character " + number(piece.index * kMaxPieceLength + at + 1) +
                    " is not at the start of its line (after white space), so the launcher "
                    "never reads it; give it a line of its own.");
        }
    }
    placeTags(piece);
}

void FileWarnings::misspeltTag(std::u16string_view text) {
    const std::optional<MisspeltTag> misspelt = launcher::misspeltTag(text, tags_);
    if (!misspelt) return;
    const std::string written = plainForReport(misspelt->written);
    add(WarningKind::tagMisspelt, line_,
        written + " is not a tag the launcher reads, so the line is skipped; it " +
            reasons::differsFrom(misspelt->tag, misspelt->caseOnly) + "; write " +
            tagName(misspelt->tag) + ".");
    // A reason names the first line of a tag that does not count.
    if (std::any_of(hidden_.begin(), hidden_.end(),
                    [&](const HiddenTag& hidden) { return hidden.tag == misspelt->tag; }))
        return;
    hidden_.push_back({misspelt->tag, line_,
                       reasons::hiddenByMisspelling(line_, misspelt->written, misspelt->tag,
                                                    misspelt->caseOnly)});
}

// The pieces of the current line are all read.
void FileWarnings::endLine() {
    if (linePieces_ > 1) {
        std::string where;
        for (const std::string& placed : placed_)
            if (!placed.empty()) where += (where.empty() ? "" : "; ") + placed;
        if (unmentioned_ != 0) where += "; and " + number(unmentioned_) + " more tags";
        add(WarningKind::longLine, line_,
            "The line is longer than " + number(kMaxPieceLength) +
                " characters: the launcher reads it in " + number(linePieces_) +
                " pieces of at most " + number(kMaxPieceLength) + " and takes each as a line of " +
                "its own (" + (where.empty() ? "no tag lies in it" : where) +
                "); keep every tag line within " + number(kMaxPieceLength) + " characters.");
    }
    linePieces_ = 0;
    lineTail_.clear();
    placed_.assign(tags_.size(), std::string());
    mentions_ = 0;
    unmentioned_ = 0;
}

void FileWarnings::byteFacts(FileReader& files) {
    FileOpenError error;
    const FileHandle file = files.openFileForReading(path_, error);
    if (file == FileHandle::none) return;
    std::vector<std::u16string> tags;
    std::vector<std::string> plainTags;
    for (const std::u16string_view tag : tags_) {
        tags.emplace_back(tag);
        plainTags.push_back(plainForReport(tag));
    }
    NarrowedUtf16 narrowed(kCredentialsTag, tags);
    StreamSearch<char> afterStop(plainTags);
    std::optional<bool> utf16;  // known once the first bytes are read
    std::string head;           // those bytes
    std::uint64_t offset = 0;   // of the block's first byte
    std::optional<std::uint64_t> stop;
    std::uint64_t afterStopBytes = 0;
    std::size_t line = 1;
    std::size_t stopLine = 0;
    bool nulOnLine = false;
    std::vector<Warning> nuls;

    const auto scan = [&](std::string_view block) {
        if (*utf16) narrowed.feed(block);
        std::size_t readable = block.size();
        if (!stop) {
            const std::size_t at = block.find(static_cast<char>(kEndOfFile));
            if (at != std::string_view::npos) {
                stop = offset + at;
                readable = at;
            }
            for (std::size_t i = 0; i < readable; ++i) {
                if (block[i] == '\n') {
                    ++line;
                    nulOnLine = false;
                } else if (block[i] == '\0' && !*utf16 && !nulOnLine) {
                    nulOnLine = true;
                    if (listing(WarningKind::nulByte))
                        nuls.push_back(
                            {WarningKind::nulByte, file_, line,
                             "The line holds a NUL byte, where the launcher's text of that "
                             "piece ends; remove it."});
                }
            }
            if (stop) stopLine = line;
        }
        if (stop) {
            const std::size_t from = readable == block.size() ? 0 : readable + 1;
            const std::string_view after = readable == block.size() ? block : block.substr(from);
            afterStopBytes += after.size();
            afterStop.feed(after);
        }
        offset += block.size();
    };

    unsigned char buffer[64 * 1024];
    for (;;) {
        const std::ptrdiff_t count = files.readFile(file, buffer, sizeof buffer);
        if (count <= 0) break;
        const std::string_view block(reinterpret_cast<const char*>(buffer),
                                     static_cast<std::size_t>(count));
        if (utf16) {
            scan(block);
            continue;
        }
        head.append(block);
        if (head.size() < kFileLookBytes) continue;
        utf16 = looksLikeUtf16(head);
        scan(head);
        head.clear();
        head.shrink_to_fit();
    }
    files.closeFile(file);
    if (!utf16) {
        utf16 = looksLikeUtf16(head);
        scan(head);
    }
    narrowed.end();

    if (*utf16) {
        std::string lost;
        if (std::find(tags_.begin(), tags_.end(), kCredentialsTag) != tags_.end()) {
            lost = narrowed.saysTrue()
                       ? "its " + tagName(kCredentialsTag) +
                             "true is lost, so the launch is not sent through the shell with "
                             "the current user's credentials"
                       : "a " + tagName(kCredentialsTag) + " line in it would not count";
        } else {
            std::string found;
            for (std::size_t t = 0; t < tags_.size(); ++t) {
                if (!narrowed.holds(t)) continue;
                found += (found.empty() ? "" : ", ") + tagName(tags_[t]);
                hidden_.push_back({tags_[t], 0, reasons::hiddenByUtf16()});
            }
            lost = found.empty() ? "none of the launcher's tags is read"
                                 : "its " + found + " lines are lost";
        }
        add(WarningKind::utf16, 1,
            "The file looks like UTF-16 (every second byte is NUL), which the launcher reads "
            "byte by byte, so no tag in it matches and " +
                lost + "; save it as 8-bit text (ASCII).");
    }
    for (Warning& nul : nuls) found_.push_back(std::move(nul));
    if (stop && afterStopBytes != 0) {
        std::string hidden;
        for (std::size_t t = 0; t < tags_.size(); ++t)
            if (afterStop.found(t)) hidden += (hidden.empty() ? "" : ", ") + tagName(tags_[t]);
        add(WarningKind::endOfFileByte, stopLine,
            "A byte 0x1A ends the file for the launcher here: the " +
                std::to_string(afterStopBytes) + " bytes after it are never read" +
                (hidden.empty() ? "" : " (they hold " + hidden + ")") + "; remove the byte.");
    }
}

void FileWarnings::finish(FileReader& files, std::vector<Warning>& out,
                          std::map<WarningKind, std::size_t>& pastLimit) {
    if (piece_) endPiece(false);
    piece_.reset();
    endLine();
    byteFacts(files);
    std::stable_sort(found_.begin(), found_.end(),
                     [](const Warning& a, const Warning& b) { return a.line < b.line; });
    out.insert(out.end(), std::make_move_iterator(found_.begin()),
               std::make_move_iterator(found_.end()));
    found_.clear();
    for (const auto& [kind, count] : pastLimit_) pastLimit[kind] += count;
    pastLimit_.clear();
    listed_.clear();
}

Warning repeatedTag(const std::string& file, std::u16string_view tag,
                    const std::vector<std::size_t>& lines, std::optional<std::size_t> effective,
                    const std::string& why) {
    return {WarningKind::repeatedTag, file, lines[1],
            "Lines " + listed(lines) + (lines.size() == 2 ? " both give " : " all give ") +
                tagName(tag) + ", and only one counts: " +
                (effective ? "line " + number(*effective) + " takes effect" : why) +
                "; keep a single " + tagName(tag) + " line."};
}

std::optional<Warning> almostTrue(const std::string& file, std::size_t line,
                                  std::u16string_view tag, const WideString& value) {
    std::string plain;
    for (const char16_t c : value) {
        if (c > 0x7F) return std::nullopt;
        if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n')
            plain += static_cast<char>(foldAsciiLetter(c));
    }
    if (isTrueValue(value) ||
        (plain != "true" && plain != "yes" && plain != "1" && plain != "on" && plain != "y"))
        return std::nullopt;
    return Warning{WarningKind::almostTrue, file, line,
                   "The value " + quotedForReport(value) + " of " + tagName(tag) +
                       " is not exactly \"true\", so the launcher takes it as false; write "
                       "true in lower case with nothing around it."};
}

Warning missingAtom(const std::string& manifestFile, std::size_t line, const WideString& atom,
                    const WideString& relativePath, bool scanned) {
    if (isPadded(atom))
        return {WarningKind::paddedValue, manifestFile, line,
                "The atom " + quotedForReport(atom) +
                    " has white space around it, which the launcher keeps, so it looks for " +
                    quotedForReport(relativePath) + ", which does not open; remove the spaces."};
    return {WarningKind::missingAtom, manifestFile, line,
            "The atom " + quotedForReport(atom) + " names " + quotedForReport(relativePath) +
                ", which does not open beside the installer, so the credential scan " +
                (scanned ? "skips it" : "would skip it") +
                "; ship the file or remove the <atom> line."};
}

Warning longPath(const std::string& file, std::size_t line, const std::string& what,
                 const WideString& path) {
    // The installer is handed to the service, which most likely cannot start
    // it, and then not to the shell; the other paths are not opened at all.
    const std::string effect =
        what == "installer"
            ? "so the launcher does not hand it to the shell, and the process-launch service "
              "most likely cannot start it either"
            : "so the launcher counts it as not opening";
    return {WarningKind::longPath, file, line,
            "The " + what + " path " + quotedForReport(path) + " has " +
                reasons::longerThanWindowsOpens(path) + ", " + effect +
                "; shorten the folder names or place the media nearer the root of its drive."};
}

void installerWarnings(const std::string& manifestFile, std::size_t line,
                       const WideString& installerExe, const WideString& installerPath, bool opens,
                       std::vector<Warning>& out) {
    if (isPadded(installerExe))
        out.push_back(
            {WarningKind::paddedValue, manifestFile, line,
             "The installer path " + quotedForReport(installerExe) +
                 " has white space around it, which the launcher keeps, so it would start " +
                 quotedForReport(installerPath) + "; remove the spaces."});
    const bool drive =
        installerExe.size() >= 2 && installerExe[1] == u':' && isAsciiLetter(installerExe[0]);
    if (drive || installerExe.starts_with(u"\\\\"))
        out.push_back({WarningKind::absolutePath, manifestFile, line,
                       "The installer path " + quotedForReport(installerExe) +
                           " is absolute, but the launcher always joins it to its own "
                           "directory, giving " +
                           quotedForReport(installerPath) +
                           "; give the path relative to the launcher's directory."});
    if (!opens)
        out.push_back({WarningKind::installerNotFound, manifestFile, line,
                       "The installer path " + quotedForReport(installerExe) +
                           " names no file that opens (it is missing or a folder), so the shell "
                           "would refuse the launch; point <InstallerEXE> at the installer."});
    const std::u16string_view name = installerExe;
    if (!endsWithIgnoringAsciiCase(name, u".exe"))
        out.push_back({WarningKind::installerNotExe, manifestFile, line,
                       "The installer path " + quotedForReport(installerExe) +
                           " does not end in \".exe\", so the shell opens it with whatever "
                           "program its type is tied to on that machine; name the .exe itself."});
}

}  // namespace launcher::inspector

namespace launcher::inspector {

std::optional<Warning> outsideMedium(const std::string& manifestFile, std::size_t line,
                                     const WideString& launcherDirectory,
                                     const WideString& installerExe, char16_t separator) {
    const auto isSeparator = [](char16_t c) { return c == u'\\' || c == u'/'; };
    // ".." never climbs above `floor` parts: a drive, or a share's server and
    // name.
    std::size_t floor = 0;
    const auto split = [&](std::u16string_view path, std::vector<std::u16string_view>& parts) {
        std::size_t start = 0;
        while (start < path.size()) {
            std::size_t end = start;
            while (end < path.size() && !isSeparator(path[end])) ++end;
            const std::u16string_view part = path.substr(start, end - start);
            if (part == u"..") {
                if (parts.size() > floor) parts.pop_back();
            } else if (!part.empty() && part != u".") {
                parts.push_back(part);
            }
            start = end + 1;
        }
    };
    std::size_t rootLength = 0;
    while (rootLength < launcherDirectory.size() && isSeparator(launcherDirectory[rootLength]))
        ++rootLength;
    const std::u16string_view root = std::u16string_view(launcherDirectory).substr(0, rootLength);
    std::vector<std::u16string_view> directory, resolved;
    split(std::u16string_view(launcherDirectory).substr(rootLength), directory);
    floor = rootLength >= 2 ? std::min<std::size_t>(2, directory.size())
            : rootLength == 0 && !directory.empty() && directory[0].ends_with(u':') ? 1
                                                                                    : 0;
    resolved = directory;
    split(installerExe, resolved);
    const bool inside = resolved.size() > directory.size() &&
                        std::equal(directory.begin(), directory.end(), resolved.begin(),
                                   [](std::u16string_view a, std::u16string_view b) {
                                       return equalIgnoringAsciiCase<char16_t>(a, b);
                                   });
    if (inside) return std::nullopt;
    WideString path;
    for (const char16_t c : root) path += isSeparator(c) ? separator : c;
    for (std::size_t i = 0; i < resolved.size(); ++i) {
        if (i != 0) path += separator;
        path += resolved[i];
    }
    return Warning{WarningKind::outsideMedium, manifestFile, line,
                   "The installer path " + quotedForReport(installerExe) +
                       " leads out of the launcher's directory, to " + quotedForReport(path) +
                       ": the launcher starts the file there, which a copy of the medium does "
                       "not carry; keep the installer inside the medium."};
}

std::string quotedCut(std::u16string_view value) {
    if (value.size() <= kLongestQuoted) return quotedForReport(value);
    return quotedForReport(value.substr(0, kQuotedStart)) + "\u2026 (" + number(value.size()) +
           " characters in all)";
}

bool isPadded(std::u16string_view value) {
    return !value.empty() && (isSpaceOrTab(value.front()) || isSpaceOrTab(value.back()));
}

std::optional<Warning> renamedLauncher(const WideString& fileName) {
    std::optional<std::string> hint = wording::renamedCopy(fileName);
    if (!hint) return std::nullopt;
    return Warning{WarningKind::renamedLauncher, plainForReport(fileName), 0, std::move(*hint)};
}

Warning unnamedLauncher(const WideString& fileName, const std::vector<WideString>& packageFolders) {
    return {WarningKind::unnamedLauncher, plainForReport(fileName), 0,
            wording::unnamedLauncher(fileName, &packageFolders)};
}

std::optional<Warning> valueWithSpace(const std::string& file, std::size_t line,
                                      const std::string& option, const WideString& value) {
    // Spaces at the ends only separate the value from its neighbours; inside
    // it they split it.
    const std::size_t first = value.find_first_not_of(u" \t");
    const std::size_t last = value.find_last_not_of(u" \t");
    if (first == WideString::npos ||
        value.substr(first, last - first + 1).find_first_of(u" \t") == WideString::npos)
        return std::nullopt;
    return Warning{WarningKind::valueWithSpace, file, line,
                   "The " + option + " value " + quotedCut(value) +
                       " holds white space, and the launcher passes it unquoted, so the "
                       "installer receives it as several arguments; remove the white space."};
}

}  // namespace launcher::inspector
