// The file calls of build and verify, made so that they read only what was
// checked and remove only what they made:
// - a file is opened through no link, junction or mount point at any part of
//   its path, is a regular file on a disk (never a FIFO or device, which are
//   not opened for reading), is checked on the handle and read from it;
// - what a build creates is made new (never an existing file or folder taken
//   over) and noted with its identity, so that it is removed only while it
//   still is what was made.
// Linux works from folder descriptors (openat, O_NOFOLLOW); Windows from
// handles opened with FILE_FLAG_OPEN_REPARSE_POINT and "\\?\" paths, checked
// with the handle's own information and final path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace launcher::kvmedia {

namespace fs = std::filesystem;

// What tells one file from another on its volume: the device and inode on
// Linux, the volume serial number and file ID on Windows.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The form of an absolute path the system's file calls take: on Windows the
// "\\?\" form, which lifts the 260-character limit and takes the path as it
// is; on Linux the path itself.
fs::path systemPath(const fs::path& absolute);

// A regular file open for reading.
class ReadFile {
public:
    // Opens the absolute, normal `path` when no part of it is a link (a
    // symbolic link, a junction, a mount point, or on Windows a path the
    // system resolves to another place) and its end is a regular file.
    // Nothing, with `why` (the end of a sentence about the path: "is a
    // symbolic link"), when it is not; `missing` is set when there is no such
    // file.
    static std::optional<ReadFile> open(const fs::path& path, std::string& why,
                                        bool* missing = nullptr);

    ReadFile(ReadFile&& other) noexcept { *this = std::move(other); }
    ReadFile& operator=(ReadFile&& other) noexcept;
    ~ReadFile();
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;

    // Up to `size` bytes; 0 at the end; -1 when the read fails.
    std::ptrdiff_t read(void* into, std::size_t size);
    // Back to the first byte; false when that fails.
    bool rewind();
    std::uint64_t size() const { return size_; }
    const FileIdentity& identity() const { return identity_; }

private:
    friend class OpenFolder;
    ReadFile() = default;
    void close();

    std::intptr_t handle_ = -1;  // a descriptor, or a HANDLE
    std::uint64_t size_ = 0;
    FileIdentity identity_;
};

// A file being written, made new.
class WriteFile {
public:
    WriteFile(WriteFile&& other) noexcept { *this = std::move(other); }
    WriteFile& operator=(WriteFile&& other) noexcept;
    ~WriteFile();
    WriteFile(const WriteFile&) = delete;
    WriteFile& operator=(const WriteFile&) = delete;

    // Every byte, or false.
    bool write(const void* bytes, std::size_t size);
    // False when the last writes fail to reach the file.
    bool close();
    const FileIdentity& identity() const { return identity_; }

private:
    friend class Ledger;
    WriteFile() = default;

    std::intptr_t handle_ = -1;
    FileIdentity identity_;
};

// What `path` names itself: a link (a symbolic link, a junction, any
// reparse point) is not followed.
enum class EntryKind { missing, file, folder, link, other };
EntryKind entryKind(const fs::path& path);
// An entry of a folder, as it is itself (a link is not followed); `what`
// says what it is ("a FIFO", "a symbolic link") unless it is a file or folder.
struct FolderEntry {
    fs::path name;
    EntryKind kind;
    std::string what;
};
// The entries of the folder `path`; nothing, with `why` (the system's words),
// when it cannot be listed.
std::optional<std::vector<FolderEntry>> listFolder(const fs::path& path, std::string& why);

// A folder held open, reached through no link at any part of its path, so
// that what is in it is listed and opened without walking its path again
// (a tree of many files is read in one call per file). On Windows it holds
// the path, and each call checks the whole path as ReadFile::open does.
class OpenFolder {
public:
    // The absolute, normal `path`; nothing, with `why`, when a part of it is
    // a link or it is no folder.
    static std::optional<OpenFolder> open(const fs::path& path, std::string& why);
    // The folder `name` in this one, not followed when it is a link.
    std::optional<OpenFolder> openFolder(const fs::path& name, std::string& why) const;
    // The regular file `name` in this one, as ReadFile::open opens it.
    std::optional<ReadFile> openFile(const fs::path& name, std::string& why) const;
    // What is in it, as listFolder gives it.
    std::optional<std::vector<FolderEntry>> list(std::string& why) const;
    const fs::path& path() const { return path_; }

    OpenFolder(OpenFolder&& other) noexcept { *this = std::move(other); }
    OpenFolder& operator=(OpenFolder&& other) noexcept;
    ~OpenFolder();
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

private:
    OpenFolder() = default;

    std::intptr_t handle_ = -1;  // a descriptor on Linux; unused on Windows
    fs::path path_;
};

// Whether the folder `path` holds nothing (false when it cannot be listed).
bool folderIsEmpty(const fs::path& path);

// The identity of what `path` names itself (a link is not followed);
// nothing when there is nothing, or it cannot be asked.
std::optional<FileIdentity> identityOf(const fs::path& path);

// What a build made, newest last, each with its identity. Unless kept, all
// of it is removed when the ledger ends, newest first, each only while it
// is still what was made: a file or folder another program put in its place
// stays, and so does a folder that holds anything else.
class Ledger {
public:
    Ledger() = default;
    ~Ledger() { undo(); }
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    // Makes the folder `path`, which must not exist; false (with `why`, the
    // system's words, and `existed` set when something is there) when it
    // cannot be made.
    bool makeFolder(const fs::path& path, std::string& why, bool* existed = nullptr);
    // Makes the file `path`, which must not exist, for writing.
    std::optional<WriteFile> makeFile(const fs::path& path, std::string& why);

    // Removes the file `path` that was made here, now; false when it stays.
    bool removeFile(const fs::path& path);

    // Notes what another step made at `path`.
    void note(const fs::path& path, const FileIdentity& identity, bool folder);

    // Removes what is noted now; what could not be removed is returned.
    std::vector<fs::path> undo();
    // Keeps everything: the ledger forgets it.
    void keep() { made_.clear(); }

private:
    struct Made {
        fs::path path;
        FileIdentity identity;
        bool folder;
    };
    std::vector<Made> made_;
};

// Moves the folder `from` to `to` on the same volume, never over anything
// that is at `to`, even what appeared there a moment before. False with the
// system's words when it cannot.
bool moveFolderNoReplace(const fs::path& from, const fs::path& to, std::string& why, bool& mayPass);

// Removes the folder `path` when it is still `identity` and empty.
bool removeEmptyFolder(const fs::path& path, const FileIdentity& identity);

// The running program, as an owner record names it: its process ID and
// what tells this process from a later one with the same ID (its start on
// this boot of the system).
struct ProcessStamp {
    std::uint64_t id = 0;
    std::string start;  // empty when it cannot be told
};
ProcessStamp currentProcess();
// Whether the process `stamp` names is running: true when it may be (it
// cannot be told), false only when it surely is not.
bool processMayRun(const ProcessStamp& stamp);

// Removes the folder `path` and everything below it without following a
// link (a link is removed, never what it points at); false when something
// stays.
bool removeTreeNoFollow(const fs::path& path);

}  // namespace launcher::kvmedia
