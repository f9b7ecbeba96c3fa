// Whole media: every launcher of a directory inspected as it would run there
// with no arguments, and the package folders that none of them resolves to.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "inspector/run_explanation.h"

namespace launcher::inspector {

// Whether `name` is one of kvinspect's own programs ("kvinspect",
// "kvinspect.exe") or `ownName`, the running one's file name, ignoring the
// case of A to Z: never a launcher, on any system.
bool isInspectorProgram(std::u16string_view name, std::u16string_view ownName);

// The launchers among the file names of a directory: with `pattern` (where
// "*" stands for any run of characters and "?" for one), the names it matches;
// otherwise every name ending in ".exe" that follows the launcher's naming,
// prefix-oid-brand-locale.exe. Letter case of A to Z is ignored; the
// inspector's own name (`inspectorName`) is never one. Sorted.
std::vector<WideString> mediaLaunchers(const std::vector<WideString>& fileNames,
                                       const std::optional<WideString>& pattern,
                                       const WideString& inspectorName);

// Whether `name` matches `pattern`, ignoring the case of A to Z.
bool matchesPattern(std::u16string_view name, std::u16string_view pattern);

struct MediaLauncher {
    WideString name;
    RunExplanation explanation;
};

// A launcher program whose file name gives no package (an un-renamed
// kvlaunch.exe): no row runs it, and its warning says how to name it.
struct UnnamedLauncher {
    WideString name;
    std::string shownPath;  // its full path as this system shows it
    Warning warning;        // unnamed-launcher
};

struct MediaReport {
    WideString directory;
    std::optional<WideString> pattern;
    bool registryCheck = true;
    std::vector<MediaLauncher> launchers;
    std::vector<WideString> orphanFolders;  // "korvalen-" folders no launcher resolves to
    std::vector<UnnamedLauncher> unnamedLaunchers;

    bool everyLauncherWouldLaunch() const;
    // The rows' warnings and those of the unnamed launchers.
    std::size_t warningCount() const;
    // What --strict counts: the warnings and the orphan folders.
    std::size_t strictCount() const { return warningCount() + orphanFolders.size(); }
};

// `folderNames`: the names of the folders in `directory`. The launchers are
// inspected `jobs` at a time, each on a thread of its own: `files` and
// `system` then serve that many threads at once. The report is the same
// whatever `jobs`.
MediaReport explainMedia(const WideString& directory, const std::vector<WideString>& launchers,
                         const std::vector<WideString>& folderNames, FileReader& files,
                         WindowsInterface* system, char16_t separator = u'\\',
                         std::size_t jobs = 1);

// Without a pattern, which chooses the launchers itself: the files among
// `fileNames` (beside the launchers of `media`) that end in ".exe", give no
// package by their name and are the launcher's program by their bytes (its
// version block), each with the unnamed-launcher warning naming the launcher
// name that each of `folderNames`' package folders calls for. Sorted.
void findUnnamedLaunchers(MediaReport& media, const std::vector<WideString>& fileNames,
                          const std::vector<WideString>& folderNames,
                          const WideString& inspectorName, FileReader& files,
                          char16_t separator = u'\\');

// The text report. Written to a file or a pipe (no `terminalColumns`), one
// table of every launcher with its argument string quoted, as scripts read
// it. For a terminal `terminalColumns` wide: the table without the argument
// strings, each row followed by its argument string as it can be pasted, or,
// where that table is wider than the terminal, a block of lines per launcher.
std::string mediaTextReport(const MediaReport& media,
                            std::optional<std::size_t> terminalColumns = std::nullopt);
std::string mediaJsonReport(const MediaReport& media);
// The text report's last line, what --quiet prints: how many launchers would
// start their installer, the warnings, the unused package folders.
std::string mediaVerdictText(const MediaReport& media);

// kStatusWouldLaunch only when there are launchers and every one would start
// its installer; kStatusWouldNotLaunch when not. With `strict`,
// kStatusStrictWarnings in place of kStatusWouldLaunch when a warning was
// found or a package folder is unused.
int mediaExitStatus(const MediaReport& media, bool strict);

}  // namespace launcher::inspector
