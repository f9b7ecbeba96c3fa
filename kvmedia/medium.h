// Building a medium from its plan, checking it with the launcher's own
// stages, and verifying a copy of it against its checksum list.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kvmedia/description.h"

namespace launcher::kvmedia {

inline constexpr char kChecksumFile[] = "SHA256SUMS";
// The detached signature (CMS) of the list that a signed release kit carries
// beside it: like the list, not one of the files it lists.
inline constexpr char kChecksumSignatureFile[] = "SHA256SUMS.p7s";

// What differs between the systems kvmedia runs on.
class MediaHost {
public:
    virtual ~MediaHost() = default;
    // Sets the file's (or folder's) modification time; false when it fails.
    virtual bool setModificationTime(const fs::path& path, std::int64_t secondsSinceEpoch) = 0;
    // Whether the user asked the program to stop (an interrupt or a
    // termination signal): the build then stops at the next file or block,
    // and leaves nothing.
    virtual bool interrupted() { return false; }

    struct FolderMove {
        bool moved = false;
        bool mayPass = false;  // a failure that may pass (a file held open by another program)
        std::string reason;    // why it failed, in the system's words
    };
    // Moves the folder `from` to `to`, on the same volume, never over
    // anything at `to` (even what appeared there a moment before).
    virtual FolderMove moveFolder(const fs::path& from, const fs::path& to);
    // Waits before a move that may pass is tried again.
    virtual void pause(std::chrono::milliseconds time);
    // The programs that hold a file under `folder` open, as a list for a
    // message ("scanner.exe (process 4242)"); empty when the system cannot
    // tell or none does.
    virtual std::string holdersOf(const fs::path& folder);
    // Told after each file of the medium is laid out: `done` of `total`.
    virtual void fileLaidOut(std::size_t /*done*/, std::size_t /*total*/) {}
};

// How a move of the built medium into place is tried again while its failure
// may pass (a virus scanner holding a new .exe open while it reads it, which
// for a large installer can take many seconds): after a pause that starts at
// kMoveFirstPause and doubles up to kMoveLongestPause, until the pauses come
// to kMoveBudget.
inline constexpr std::chrono::milliseconds kMoveFirstPause{100};
inline constexpr std::chrono::milliseconds kMoveLongestPause{4000};
inline constexpr std::chrono::milliseconds kMoveBudget{30000};
inline constexpr std::chrono::milliseconds kMovePauseSlice{250};

// A medium file's path as the checksum list and the reports give it: UTF-8,
// "/" between its parts.
std::string slashPath(const WideString& path);

struct BuiltFile {
    std::string path;  // slashPath of the file's path
    std::string sha256;
};

struct BuildResult {
    bool built = false;
    std::string refusal;  // one sentence when nothing was built
    // The refusal is of --out itself (there already, a link, below a file,
    // too long): a wrong argument, checked before anything was made.
    bool outRefused = false;
    std::vector<ExpectedLaunch> launches;  // as the check of the built medium found them
    std::vector<BuiltFile> files;          // sorted, SHA256SUMS not included
    // What the build did besides (a staging folder an ended build left,
    // removed), one sentence each.
    std::vector<std::string> notes;
};

// Lays `plan` out in a staging folder beside `out`, copying every source in
// blocks and comparing each copy with its source, writes SHA256SUMS, checks
// every launcher found on the disk with the launcher's stages as it would run
// from a drive's root and, when all is right, moves the folder to `out`.
// `out` must not exist, or be an empty folder; missing folders above it are
// made. File times are `fileTime` (seconds since 1970) when given. When the
// build fails, what it made is removed, and only that: a file or folder
// that another program put at its place or into one of its folders stays.
BuildResult buildMedium(const MediumPlan& plan, const fs::path& out,
                        std::optional<std::int64_t> fileTime, MediaHost& host);

// The folder `out` names: "newdir/" and "newdir/." name newdir.
fs::path mediumFolder(const fs::path& out);

// The check `buildMedium` makes of what it built, made of the plan without
// writing anything (sources are read where they are), as the medium would
// stand at a drive's root: why the medium would be refused, or "". When it
// passes, `checked` gets the launches as the check found them (whether each
// asks for the current user's credentials, copied atom files included).
std::string checkMedium(const MediumPlan& plan, std::vector<ExpectedLaunch>* checked = nullptr);

// The contents of SHA256SUMS for `files`: "<sha256>  <path>" lines in path
// order, each ending in LF (what sha256sum -c reads).
std::string checksumList(const std::vector<BuiltFile>& files);

// The SHA-256 of a file, streamed; nothing when it cannot be read.
std::optional<std::string> fileSha256(const fs::path& path);

// The last second since 1970 that a FILETIME can hold: Windows takes file
// times below 0x8000000000000000 intervals of 100 ns since 1601.
inline constexpr std::int64_t kLatestFileTime = 0x7FFFFFFFFFFFFFFF / 10000000 - 11644473600;

// SOURCE_DATE_EPOCH's text as a time: nothing (with `error` set) when it is
// not a whole number of seconds, or lies beyond kLatestFileTime.
std::optional<std::int64_t> parseEpoch(const std::string& text, std::string& error);

}  // namespace launcher::kvmedia
