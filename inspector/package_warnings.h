// What is fragile in a package's files: the launcher reads them by exact
// rules, and a file can work on one desk by luck. Every warning is worded
// once here, from what the run observed (the reader's pieces, the lines the
// tags matched, the files tried) and from the files' bytes; none changes what
// the run does.
#pragma once

#include <compare>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/run_wording.h"
#include "inspector/warning_kind.h"
#include "params/file_name_parameters.h"
#include "platform/file_reader.h"

namespace launcher::inspector {

// A place a warning names: a file relative to the launcher's directory, as
// reported (empty for what comes from the command line), and a line of it
// counted from 1 (0 when the warning has no line).
struct WarningPlace {
    std::string file;
    std::size_t line = 0;
    auto operator<=>(const WarningPlace&) const = default;
};

struct Warning {
    Warning(WarningKind kind, std::string file, std::size_t line, std::string message)
        : kind(kind),
          file(std::move(file)),
          line(line),
          message_(std::make_shared<const std::string>(std::move(message))) {}

    // One sentence: what the launcher does, what to change. Held once for
    // every copy: the launchers of a medium that read one file each list
    // its warnings.
    const std::string& message() const { return *message_; }

    WarningKind kind;
    std::string file;      // relative to the launcher's directory, as reported; empty
                           // for what comes from the command line
    std::size_t line = 0;  // counted from 1; 0 when the warning has no line
    // Where the warnings of the kinds this one supersedes (warning_kind.h)
    // are left out: its own file and line, unless the mistake shows at other
    // places, as a "/" in the installer path does at the atoms it loses.
    std::optional<std::vector<WarningPlace>> supersedesAt;

private:
    std::shared_ptr<const std::string> message_;
};

// The first `limit` bytes at most of the file at `path`, read through the
// launcher's file seam up to its end or the first read that fails; nothing,
// with why in `error`, when it does not open.
std::optional<std::string> readFilePrefix(FileReader& files, const WideString& path,
                                          std::size_t limit, FileOpenError& error);

// The warnings of one kind about one file that are listed; past them they
// are counted by kind, so that a file of a million faulty lines does not
// hold a million warnings.
inline constexpr std::size_t kWarningsOfAKindListed = 1000;

// One manifest or atom file as the tag-line reader handed it out, piece by
// piece; `tags` are the tags that the run looks for in it. What it keeps is
// bounded whatever the length of the file and of its lines: the piece being
// read, the end of the one before, and a bounded account of each line.
class FileWarnings {
public:
    FileWarnings(WideString path, std::string file, std::vector<std::u16string_view> tags);

    // A piece read (text up to any NUL), then, when one of the tags matched
    // it, matched().
    void piece(std::size_t line, std::size_t index, std::u16string_view text);
    void matched();
    // A warning about this file found elsewhere, kept in line order with its own.
    void add(Warning warning);
    const std::string& file() const { return file_; }
    // The tag lines that do not count, known once the file is finished.
    const std::vector<HiddenTag>& hidden() const { return hidden_; }

    // What the pieces and the file's bytes show, appended to `out`; past
    // kWarningsOfAKindListed of a kind, counted by kind in `pastLimit`.
    void finish(FileReader& files, std::vector<Warning>& out,
                std::map<WarningKind, std::size_t>& pastLimit);

private:
    struct Piece {
        std::size_t index = 0;
        WideString text;
        bool matched = false;
    };

    void endPiece(bool lineContinues);
    // Where the tags of the piece just ended lie in its line, for the line's
    // long-line warning.
    void placeTags(const Piece& piece);
    void mention(std::size_t tag, std::string text);
    void endLine();
    void byteFacts(FileReader& files);
    void add(WarningKind kind, std::size_t line, std::string message);
    // Whether a warning of `kind` is listed; past the limit it is counted.
    bool listing(WarningKind kind);
    // The tag that the start of a piece misspells; nothing when none.
    void misspeltTag(std::u16string_view text);

    WideString path_;
    std::string file_;
    std::vector<std::u16string_view> tags_;
    std::size_t line_ = 0;
    std::optional<Piece> piece_;  // the last piece read; it may still match
    std::size_t linePieces_ = 0;  // pieces of the current line, that one included
    WideString lineTail_;         // the line's last characters before piece_, up to a tag's
                                  // length less one
    // Per tag, where it lies in the current line; `mentions_` of them in all
    // (at most kMaxMentions), and how many more there are.
    std::vector<std::string> placed_;
    std::size_t mentions_ = 0;
    std::size_t unmentioned_ = 0;
    std::vector<Warning> found_;
    std::map<WarningKind, std::size_t> listed_;     // of found_, by kind
    std::map<WarningKind, std::size_t> pastLimit_;  // those not kept in found_
    std::vector<HiddenTag> hidden_;
};

// The manifest's lines of a tag where only one counts: `lines` in file order,
// `effective` the one that takes effect (nothing when none does, with `why`).
Warning repeatedTag(const std::string& file, std::u16string_view tag,
                    const std::vector<std::size_t>& lines, std::optional<std::size_t> effective,
                    const std::string& why);

// A value that is not "true" but reads like it; nothing for other values.
std::optional<Warning> almostTrue(const std::string& file, std::size_t line,
                                  std::u16string_view tag, const WideString& value);

// An atom file that does not open beside the installer (`line` is the
// manifest's line naming it); `scanned` tells whether the scan reached it. An
// atom with white space around it is reported as that.
Warning missingAtom(const std::string& manifestFile, std::size_t line, const WideString& atom,
                    const WideString& relativePath, bool scanned);

// A path the launcher would open or hand to the shell (`what`: "manifest",
// "atom file", "installer") of 260 characters or more: Windows opens no such
// path, and the launcher counts it as not opening without asking.
Warning longPath(const std::string& file, std::size_t line, const std::string& what,
                 const WideString& path);

// The installer path of the manifest's line `line`: white space around it, an
// absolute path, no file (`opens` false), or not an ".exe", each found alone.
// `installerPath` is the full path as the report shows it.
void installerWarnings(const std::string& manifestFile, std::size_t line,
                       const WideString& installerExe, const WideString& installerPath, bool opens,
                       std::vector<Warning>& out);

// The installer path when it leads out of the launcher's directory once
// joined to it and resolved as Windows resolves it ("\\" and "/" both
// separate folders, "." and ".." are taken away, letter case of A to Z is
// ignored): the warning names the path it resolves to. Nothing when it stays
// inside.
std::optional<Warning> outsideMedium(const std::string& manifestFile, std::size_t line,
                                     const WideString& launcherDirectory,
                                     const WideString& installerExe, char16_t separator);

// `value` quoted for a message; one longer than 200 characters by its first
// 80, an ellipsis after the closing quote and its length.
std::string quotedCut(std::u16string_view value);

// Space or tab at either end of `value`.
bool isPadded(std::u16string_view value);

// The launcher's file name when one of its parameters ends like a copy's
// name: the warning names the file name it was most likely meant to have.
std::optional<Warning> renamedLauncher(const WideString& fileName);

// The launcher's file name, read because no "/oid" was given, does not
// follow prefix-oid-brand-locale.exe (an un-renamed kvlaunch.exe), so it
// gives no package: the warning says how to name it, with the name each of
// `packageFolders` (the "korvalen-" folders beside it) calls for.
Warning unnamedLauncher(const WideString& fileName, const std::vector<WideString>& packageFolders);

// A value that the launcher passes to the installer unquoted after `option`
// ("/dp", "/locale") and that holds a space or a tab between other
// characters; `file` and `line` say where it came from.
std::optional<Warning> valueWithSpace(const std::string& file, std::size_t line,
                                      const std::string& option, const WideString& value);

}  // namespace launcher::inspector
