// What changed between two media: their files, paired as Windows pairs names
// (by its upper-case table) and, where a path is gone on one side, by their
// content, and each launcher's run as kvinspect predicts it on either side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvmedia/description.h"
#include "platform/wide_string.h"

namespace launcher::kvmedia {

namespace fs = std::filesystem;

// A medium that cannot be read as a whole: a folder that cannot be listed,
// a file that cannot be read. Its message names what and why.
class DiffReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What became of one file, or of what stood at one path.
enum class FileChange {
    changed,      // the same path, other content
    caseRenamed,  // the same path as Windows compares names, in other letter case
    renamed,      // another path, the same content
    added,
    removed,
};
const char* fileChangeName(FileChange change);

// Paths are "/" between their parts, each as the report shows it (a POSIX
// name that is not UTF-8 in the escaped form).
struct FileDifference {
    FileChange change;
    std::string oldPath, newPath;      // empty on the side it is missing from
    std::string oldSha256, newSha256;  // likewise
    // caseRenamed: whether the content changed too.
    bool contentChanged = false;
};

// What kvinspect's dry run predicts for one launcher.
struct LaunchPrediction {
    bool wouldLaunch = false;
    std::string outcomeCode;  // "KVL0001": starts the installer
    std::string reason;       // the coded sentence when it would end with 1
    std::optional<std::string> route;
    std::optional<std::string> packageFolder;
    std::optional<std::string> installer;  // the installer's full path, as at the drive root X:
    std::optional<std::string> arguments;  // the whole command line the installer gets
    std::optional<std::string> codeName;   // dp
    std::optional<bool> oem;               // known once the launch stage is reached
    bool requiresCurrentUserCredentials = false;
    // The manifest and atom files the run read, by their path in the medium.
    std::vector<std::string> files;
};

struct LauncherDifference {
    std::string name;     // its name in NEW, or in OLD when it is gone
    std::string oldName;  // when the letter case of its name changed
    std::optional<LaunchPrediction> before, after;
    // The members of the prediction that differ (the JSON names: "route",
    // "arguments", ...); every one when the launcher is only on one side.
    std::vector<std::string> differences;
    // What became of the manifest and atom files it reads on either side.
    std::vector<FileDifference> files;

    bool launchesTheSame() const { return differences.empty(); }
};

// Entries that are neither files nor folders (links, FIFOs, devices): never
// followed, never read.
struct NotAFile {
    std::string path, what;
    bool inNew = false;
};

struct MediaDifference {
    std::string oldMedium, newMedium;  // the folders as given
    std::size_t oldFiles = 0, newFiles = 0, unchangedFiles = 0;
    std::vector<FileDifference> files;  // by path
    std::vector<NotAFile> notFiles;
    bool launchersCompared = false;  // not with --files-only
    std::size_t unchangedLaunchers = 0;
    // Every launcher whose prediction or files changed, and those on one side only.
    std::vector<LauncherDifference> launchers;

    // Every launcher's prediction is the same on both sides.
    bool launchTheSame() const;
};

struct DiffOptions {
    bool filesOnly = false;  // the files alone, no launcher predicted
};

// One side of a comparison: a medium's folder, or a description's plan, laid
// out in memory as kvmedia build would write it (its SHA256SUMS included).
struct DiffSide {
    fs::path folder;
    const MediumPlan* plan = nullptr;
};

// Compares the two media; a SHA256SUMS, when there, is one file among the
// others. Throws DiffReadError when one cannot be read.
MediaDifference diffMedia(const DiffSide& oldSide, const DiffSide& newSide,
                          const DiffOptions& options);
inline MediaDifference diffMedia(const fs::path& oldMedium, const fs::path& newMedium,
                                 const DiffOptions& options) {
    return diffMedia(DiffSide{oldMedium}, DiffSide{newMedium}, options);
}

std::string diffText(const MediaDifference& difference, bool quiet);
std::string diffJson(const MediaDifference& difference);

}  // namespace launcher::kvmedia
