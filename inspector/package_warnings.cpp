#include "inspector/package_warnings.h"

#include <algorithm>
#include <utility>

#include "manifest/tag_line_reader.h"
#include "platform/ascii_case.h"
#include "platform/utf8.h"
#include "run/failure_reasons.h"

namespace launcher::inspector {
namespace {

constexpr unsigned char kEndOfFile = 0x1A;
constexpr std::size_t kUtf16Sample = 512;  // bytes looked at for the UTF-16 look

std::string number(std::size_t value) { return std::to_string(value); }
std::string tagName(std::u16string_view tag) { return plainForReport(tag); }

std::string listed(const std::vector<std::size_t>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i == 0 ? "" : i + 1 == lines.size() ? " and " : ", ") + number(lines[i]);
    return text;
}

// Every second byte NUL, over the start of the file, or a UTF-16 byte-order mark.
bool looksLikeUtf16(const std::string& bytes) {
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) return true;
    const std::size_t sample = std::min(bytes.size(), kUtf16Sample) & ~std::size_t{1};
    if (sample < 4) return false;
    bool evenNul = true;
    bool oddNul = true;
    for (std::size_t i = 0; i < sample; i += 2) {
        evenNul = evenNul && bytes[i] == '\0';
        oddNul = oddNul && bytes[i + 1] == '\0';
    }
    return evenNul || oddNul;
}

std::optional<std::string> readAll(FileReader& files, const WideString& path) {
    FileOpenError error;
    const FileHandle file = files.openFileForReading(path, error);
    if (file == FileHandle::none) return std::nullopt;
    std::string bytes;
    unsigned char block[16 * 1024];
    for (;;) {
        const std::ptrdiff_t count = files.readFile(file, block, sizeof block);
        if (count <= 0) break;
        bytes.append(reinterpret_cast<const char*>(block), static_cast<std::size_t>(count));
    }
    files.closeFile(file);
    return bytes;
}

}  // namespace

FileWarnings::FileWarnings(WideString path, std::string file, std::vector<std::u16string_view> tags)
    : path_(std::move(path)), file_(std::move(file)), tags_(std::move(tags)) {}

void FileWarnings::add(const char* kind, std::size_t line, std::string message) {
    found_.push_back({kind, file_, line, std::move(message)});
}

void FileWarnings::add(Warning warning) { found_.push_back(std::move(warning)); }

void FileWarnings::piece(std::size_t line, std::size_t index, std::u16string_view text) {
    if (!pieces_.empty()) endPiece(line == line_);
    if (line != line_) endLine();
    line_ = line;
    pieces_.push_back({index, WideString(text), false});
}

void FileWarnings::matched() {
    if (!pieces_.empty()) pieces_.back().matched = true;
}

// The last piece read is complete: what its tags did.
void FileWarnings::endPiece(bool lineContinues) {
    const Piece& piece = pieces_.back();
    const std::u16string_view text = piece.text;
    for (const std::u16string_view tag : tags_) {
        const std::optional<std::size_t> valueStart = tagValueStart(text, tag);
        const std::size_t tagStart = valueStart ? *valueStart - tag.size() : WideString::npos;
        if (valueStart && !piece.matched) {
            add("unclosed-value", line_,
                "The " + tagName(tag) + " line yields nothing: its value has no \"<\" after it " +
                    (lineContinues           ? "within the launcher's piece of 259 characters"
                     : text.ends_with(u'\n') ? "on that line"
                                             : "before the line's end or a NUL byte in it") +
                    "; end the value with the closing tag on the same line.");
        } else if (valueStart) {
            const std::size_t end = text.find(u'<', *valueStart);
            if (end + 1 < text.size() && text[end + 1] != u'/')
                add("value-cut", line_,
                    "The value of " + tagName(tag) +
                        " ends at a \"<\" that begins no closing tag, so the launcher takes only " +
                        quotedForReport(text.substr(*valueStart, end - *valueStart)) +
                        "; write the value without \"<\".");
        }
        for (std::size_t at = text.find(tag); at != std::u16string_view::npos;
             at = text.find(tag, at + 1)) {
            if (at == tagStart) continue;
            add("tag-not-at-line-start", line_,
                tagName(tag) + " at character " + number(piece.index * kMaxPieceLength + at + 1) +
                    " is not at the start of its line (after white space), so the launcher "
                    "never reads it; give it a line of its own.");
        }
    }
}

// The pieces of the current line are all read.
void FileWarnings::endLine() {
    if (pieces_.size() > 1) {
        WideString line;
        for (const Piece& piece : pieces_) line += piece.text;
        std::string where;
        for (const std::u16string_view tag : tags_) {
            for (std::size_t at = line.find(tag); at != WideString::npos;
                 at = line.find(tag, at + 1)) {
                const std::size_t first = at / kMaxPieceLength;
                const std::size_t last = (at + tag.size() - 1) / kMaxPieceLength;
                std::string text = tagName(tag);
                if (first != last) {
                    text += " is cut between pieces " + number(first + 1) + " and " +
                            number(last + 1) + ", where it does not count";
                } else {
                    const bool counts = first < pieces_.size() && pieces_[first].matched &&
                                        tagValueStart(pieces_[first].text, tag) ==
                                            at % kMaxPieceLength + tag.size();
                    text += " lies in piece " + number(first + 1) +
                            (counts ? ", where it counts only because it begins that piece"
                                    : ", where it does not count");
                }
                where += (where.empty() ? "" : "; ") + text;
            }
        }
        add("long-line", line_,
            "The line is longer than 259 characters: the launcher reads it in " +
                number(pieces_.size()) + " pieces of at most 259 and takes each as a line of " +
                "its own (" + (where.empty() ? "no tag lies in it" : where) +
                "); keep every tag line within 259 characters.");
    }
    pieces_.clear();
}

void FileWarnings::byteFacts(FileReader& files) {
    const std::optional<std::string> bytes = readAll(files, path_);
    if (!bytes) return;
    if (bytes->starts_with("\xEF\xBB\xBF"))
        add("byte-order-mark", 1,
            "The file starts with a UTF-8 byte-order mark, which the launcher reads as three "
            "characters, so a tag on the first line never matches; save the file without it.");
    const bool utf16 = looksLikeUtf16(*bytes);
    if (utf16)
        add("utf-16", 1,
            "The file looks like UTF-16 (every second byte is NUL), which the launcher reads "
            "byte by byte, so no tag in it matches; save it as 8-bit text (ASCII).");
    const std::size_t stop = bytes->find(static_cast<char>(kEndOfFile));
    const std::size_t readable = std::min(stop, bytes->size());
    if (!utf16) {
        std::size_t line = 1;
        bool nulOnLine = false;
        for (std::size_t i = 0; i < readable; ++i) {
            if ((*bytes)[i] == '\n') {
                ++line;
                nulOnLine = false;
            } else if ((*bytes)[i] == '\0' && !nulOnLine) {
                nulOnLine = true;
                add("nul-byte", line,
                    "The line holds a NUL byte, where the launcher's text of that piece ends; "
                    "remove it.");
            }
        }
    }
    if (stop != std::string::npos && stop + 1 < bytes->size()) {
        const std::size_t line =
            1 + static_cast<std::size_t>(std::count(bytes->begin(), bytes->begin() + stop, '\n'));
        const std::string_view hidden = std::string_view(*bytes).substr(stop + 1);
        std::string tags;
        for (const std::u16string_view tag : tags_)
            if (hidden.find(plainForReport(tag)) != std::string_view::npos)
                tags += (tags.empty() ? "" : ", ") + tagName(tag);
        add("end-of-file-byte", line,
            "A byte 0x1A ends the file for the launcher here: the " +
                number(bytes->size() - stop - 1) + " bytes after it are never read" +
                (tags.empty() ? "" : " (they hold " + tags + ")") + "; remove the byte.");
    }
}

void FileWarnings::finish(FileReader& files, std::vector<Warning>& out) {
    if (!pieces_.empty()) endPiece(false);
    endLine();
    byteFacts(files);
    std::stable_sort(found_.begin(), found_.end(),
                     [](const Warning& a, const Warning& b) { return a.line < b.line; });
    out.insert(out.end(), std::make_move_iterator(found_.begin()),
               std::make_move_iterator(found_.end()));
    found_.clear();
}

Warning repeatedTag(const std::string& file, std::u16string_view tag,
                    const std::vector<std::size_t>& lines, std::optional<std::size_t> effective,
                    const std::string& why) {
    return {"repeated-tag", file, lines[1],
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
    return Warning{"almost-true", file, line,
                   "The value " + quotedForReport(value) + " of " + tagName(tag) +
                       " is not exactly \"true\", so the launcher takes it as false; write "
                       "true in lower case with nothing around it."};
}

Warning missingAtom(const std::string& manifestFile, std::size_t line, const WideString& atom,
                    const WideString& relativePath, bool scanned) {
    return {"missing-atom", manifestFile, line,
            "The atom " + quotedForReport(atom) + " names " + quotedForReport(relativePath) +
                ", which does not open beside the installer, so the credential scan " +
                (scanned ? "skips it" : "would skip it") +
                "; ship the file or remove the <atom> line."};
}

Warning longPath(const std::string& file, std::size_t line, const std::string& what,
                 const WideString& path) {
    return {"long-path", file, line,
            "The " + what + " path " + quotedForReport(path) + " has " +
                reasons::longerThanWindowsOpens(path) +
                ", so the launcher counts it as not opening; shorten the folder names or place "
                "the media nearer the root of its drive."};
}

void installerWarnings(const std::string& manifestFile, std::size_t line,
                       const WideString& installerExe, bool opens, std::vector<Warning>& out) {
    if (!opens)
        out.push_back({"installer-not-found", manifestFile, line,
                       "The installer path " + quotedForReport(installerExe) +
                           " names no file that opens (it is missing or a folder), so the shell "
                           "would refuse the launch; point <InstallerEXE> at the installer."});
    const std::u16string_view name = installerExe;
    if (!endsWithIgnoringAsciiCase(name, u".exe"))
        out.push_back({"installer-not-exe", manifestFile, line,
                       "The installer path " + quotedForReport(installerExe) +
                           " does not end in \".exe\", so the shell opens it with whatever "
                           "program its type is tied to on that machine; name the .exe itself."});
}

}  // namespace launcher::inspector
