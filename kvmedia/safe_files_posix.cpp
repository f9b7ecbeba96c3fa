// The safe file calls on Linux: every path is walked from "/" one part at a
// time with openat and O_NOFOLLOW, so that no symbolic link is followed at
// any part; a file is asked about (fstatat) before it is opened, opened
// without blocking, and checked again on its descriptor.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "kvmedia/safe_files.h"
#include "platform/report_text.h"

namespace launcher::kvmedia {
namespace {

// Owns one descriptor and closes it when it goes out of scope, so the many early returns below
// leak nothing. Any negative value means that nothing is held, which lets the result of a failed
// open be stored as it is and tested with get().
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // Takes over `fd` after closing what was held. `fd` must not be the descriptor already held,
    // which would be closed and then kept.
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }
    // Gives the descriptor up to the caller, who must close it from then on; the destructor then
    // finds -1 and does nothing.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Device and inode together, as an inode number tells files apart only within one file system. Two
// equal results are taken as the same file in the checks below.
FileIdentity identityFrom(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// Expects a mode read without following links, or S_ISLNK could not match. The last text covers
// what no test names; a regular file gets it too, so callers ask only about other kinds.
std::string kindOf(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "not a regular file";
}

std::string shownPart(const fs::path& part) {
    return "\"" + plainBytesForReport(part.native()) + "\"";
}

// The folder that holds the last part of the absolute, normal `path`, walked
// to through no link; -1 with `why` when it cannot be.
int openParent(const fs::path& path, std::string& why, bool* missing) {
    // The walk starts at "/", so a relative path would silently be looked up in the wrong place.
    if (!path.is_absolute()) {
        why = "is not an absolute path";
        return -1;
    }
    // O_PATH gives a descriptor that serves only as a base for the "at" calls and needs no read
    // permission on the folder. It cannot be used to list the folder.
    Descriptor folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        why = "cannot be reached: " + std::string(std::strerror(errno));
        return -1;
    }
    const fs::path relative = path.relative_path();
    std::vector<fs::path> parts(relative.begin(), relative.end());
    // "/" has no parts at all, and "/a/b/" ends in an empty part; neither names an entry to look
    // for in a parent.
    if (parts.empty() || parts.back().empty()) {
        why = "names no file";
        return -1;
    }
    // Stops before the last part, which is left to the caller. For "/srv/media/a.kv" the parts are
    // "srv", "media" and "a.kv": the loop opens the first two and returns the descriptor of
    // "media".
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const fs::path& part = parts[i];
        // ".." would step out of the folder just checked, so the path is refused rather than
        // tidied up.
        if (part == "." || part == ".." || part.empty()) {
            why = "is not a normal path";
            return -1;
        }
        const int next =
            ::openat(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // Kept before fstatat, which may overwrite errno.
            const int error = errno;
            struct stat status {};
            // The failed openat does not tell a link from another non-folder, so the entry itself
            // is asked. For "/srv/link/a.kv" this gives: passes through "link", a symbolic link,
            // which kvmedia never follows. If the entry is a folder after all, or cannot be asked
            // about, the error of openat decides.
            if (::fstatat(folder.get(), part.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                !S_ISDIR(status.st_mode))
                why = "passes through " + shownPart(part) + ", " + kindOf(status.st_mode) +
                      (S_ISLNK(status.st_mode) ? ", which kvmedia never follows" : "");
            else if (error == ENOENT) {
                why = "does not exist";
                if (missing) *missing = true;
            } else
                why = "cannot be reached: " + std::string(std::strerror(error));
            return -1;
        }
        // Closes the folder above only now, after `next` was opened relative to it.
        folder.reset(next);
    }
    return folder.release();
}

}  // namespace

// Linux needs no special form of a path; the function exists so that both systems offer the same
// call.
fs::path systemPath(const fs::path& absolute) { return absolute; }

// Walks to the parent, asks about the entry, opens it, then compares the opened file with the one
// asked about. `missing` is only ever set to true, here or in openParent, so the caller must start
// it at false. It covers a missing folder on the way as well as a missing file.
std::optional<ReadFile> ReadFile::open(const fs::path& path, std::string& why, bool* missing) {
    Descriptor folder(openParent(path, why, missing));
    if (folder.get() < 0) return std::nullopt;
    const fs::path name = path.filename();
    struct stat before {};
    // Asked before opening because merely opening a device or a FIFO can have effects or wait for
    // a peer. The answer is kept in `before` for the comparison after the open.
    if (::fstatat(folder.get(), name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT && missing) *missing = true;
        why = errno == ENOENT ? "does not exist"
                              : "cannot be read: " + std::string(std::strerror(errno));
        return std::nullopt;
    }
    if (!S_ISREG(before.st_mode)) {
        why = S_ISDIR(before.st_mode) ? "is a folder"
              : S_ISLNK(before.st_mode)
                  ? "is not a regular file (a symbolic link, which kvmedia never follows)"
                  : "is not a regular file (" + kindOf(before.st_mode) + ")";
        return std::nullopt;
    }
    // Without blocking, should a FIFO have taken the file's place meanwhile.
    Descriptor file(::openat(folder.get(), name.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        // With O_NOFOLLOW, ELOOP means that a link stands at the name, put there after fstatat saw
        // a regular file.
        why = errno == ELOOP ? "is a symbolic link, not a regular file"
                             : "does not open for reading: " + std::string(std::strerror(errno));
        return std::nullopt;
    }
    struct stat status {};
    // fstat speaks of the file really opened, whatever the name points to by now. If the name was
    // given to another file between the two calls, the device and inode pairs differ and the open
    // is refused.
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        identityFrom(status) != identityFrom(before)) {
        why = "changed while it was opened";
        return std::nullopt;
    }
    const int flags = ::fcntl(file.get(), F_GETFL);
    // O_NONBLOCK was wanted only for the open itself; the other status flags are kept as they were
    // read.
    if (flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
    ReadFile opened;
    opened.handle_ = file.release();
    // The size at the time of opening. A file that grows or shrinks later does not change it, so
    // reading must still go by what read() returns.
    opened.size_ = static_cast<std::uint64_t>(status.st_size);
    opened.identity_ = identityFrom(status);
    return opened;
}

// Opens the parent by the full walk, then lets openFolder take the last step, so both ways in
// share one set of checks. `holder` lives only for this call and closes the parent when it
// returns.
std::optional<OpenFolder> OpenFolder::open(const fs::path& path, std::string& why) {
    Descriptor parent(openParent(path, why, nullptr));
    if (parent.get() < 0) return std::nullopt;
    OpenFolder holder;
    holder.handle_ = parent.release();
    // Set to the parent so that openFolder, which appends the name, ends up with the whole path
    // again.
    holder.path_ = path.parent_path();
    return holder.openFolder(path.filename(), why);
}

// Opens `name` relative to the held descriptor, not by path, so renaming a folder above does not
// lead elsewhere. `name` should be a single part, since O_NOFOLLOW looks only at the last one.
std::optional<OpenFolder> OpenFolder::openFolder(const fs::path& name, std::string& why) const {
    // O_RDONLY rather than O_PATH, because list() reads entries through this handle.
    const int folder = ::openat(static_cast<int>(handle_), name.c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        why = errno == ENOENT ? "does not exist"
              : errno == ELOOP || errno == ENOTDIR
                  ? "is not a folder (or is a symbolic link, which kvmedia never follows)"
                  : "cannot be opened: " + std::string(std::strerror(errno));
        return std::nullopt;
    }
    OpenFolder opened;
    opened.handle_ = folder;
    // Only a record of where the folder was found; openFile and list work through the handle.
    opened.path_ = path_ / name;
    return opened;
}

// The same ask, open and compare steps as ReadFile::open, but starting from the folder already
// held, so no walk from "/" is repeated. Here too `name` should be a single part.
std::optional<ReadFile> OpenFolder::openFile(const fs::path& name, std::string& why) const {
    const int folder = static_cast<int>(handle_);
    struct stat before {};
    if (::fstatat(folder, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
        why = errno == ENOENT ? "does not exist"
                              : "cannot be read: " + std::string(std::strerror(errno));
        return std::nullopt;
    }
    if (!S_ISREG(before.st_mode)) {
        why = S_ISDIR(before.st_mode) ? "is a folder"
              : S_ISLNK(before.st_mode)
                  ? "is not a regular file (a symbolic link, which kvmedia never follows)"
                  : "is not a regular file (" + kindOf(before.st_mode) + ")";
        return std::nullopt;
    }
    Descriptor file(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        why = errno == ELOOP ? "is a symbolic link, not a regular file"
                             : "does not open for reading: " + std::string(std::strerror(errno));
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        identityFrom(status) != identityFrom(before)) {
        why = "changed while it was opened";
        return std::nullopt;
    }
    // O_RDONLY keeps; of the flags F_SETFL changes, none stays set.
    ::fcntl(file.get(), F_SETFL, 0);
    ReadFile opened;
    opened.handle_ = file.release();
    opened.size_ = static_cast<std::uint64_t>(status.st_size);
    opened.identity_ = identityFrom(status);
    return opened;
}

std::optional<std::vector<FolderEntry>> OpenFolder::list(std::string& why) const {
    // Opening "." gives a listing with its own read position. A dup would share the position with
    // handle_, and a second list() would start where the first one ended. closedir also closes
    // this descriptor and leaves handle_ alone.
    const int copy = ::openat(static_cast<int>(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = copy < 0 ? nullptr : ::fdopendir(copy);
    if (entries == nullptr) {
        why = std::strerror(errno);
        // Needed only when fdopendir failed; once it succeeds the descriptor belongs to `entries`.
        // `why` is filled first because close may change errno.
        if (copy >= 0) ::close(copy);
        return std::nullopt;
    }
    std::vector<FolderEntry> found;
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared here and again after each entry, as fstatat in the loop may leave an old error
    // behind.
    errno = 0;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat status {};
        // What the entry stays as when fstatat fails, for instance because it was removed
        // meanwhile: it is still listed, but as neither a file nor a folder.
        FolderEntry item{name, EntryKind::other, "not a regular file"};
        if (::fstatat(::dirfd(entries), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
            item.kind = S_ISLNK(status.st_mode)   ? EntryKind::link
                        : S_ISDIR(status.st_mode) ? EntryKind::folder
                        : S_ISREG(status.st_mode) ? EntryKind::file
                                                  : EntryKind::other;
            item.what = item.kind == EntryKind::file || item.kind == EntryKind::folder
                            ? ""
                            : kindOf(status.st_mode);
        }
        found.push_back(std::move(item));
        errno = 0;
    }
    const int error = errno;
    ::closedir(entries);
    // A listing cut short by an error is dropped whole, so a caller never takes part of a folder
    // for all of it.
    if (error != 0) {
        why = std::strerror(error);
        return std::nullopt;
    }
    return found;
}

// The old handle is closed before the new one is taken, and `other` is left at -1 so that its
// destructor closes nothing. The self check keeps the handle from being closed and then reused.
OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = std::exchange(other.handle_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

OpenFolder::~OpenFolder() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

ReadFile& ReadFile::operator=(ReadFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
        size_ = other.size_;
        identity_ = other.identity_;
    }
    return *this;
}

ReadFile::~ReadFile() { close(); }

// Can be called more than once: the handle becomes -1, which the assignment and the destructor
// rely on.
void ReadFile::close() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

// Returns the number of bytes read, 0 at the end of the file and -1 on an error. It may return
// fewer than `size`, so a caller who needs them all must loop. Only a call interrupted by a signal
// is repeated here.
std::ptrdiff_t ReadFile::read(void* into, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(handle_), into, size);
        if (got >= 0) return got;
        if (errno != EINTR) return -1;
    }
}

bool ReadFile::rewind() { return ::lseek(static_cast<int>(handle_), 0, SEEK_SET) == 0; }

WriteFile& WriteFile::operator=(WriteFile&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = std::exchange(other.handle_, -1);
        identity_ = other.identity_;
    }
    return *this;
}

WriteFile::~WriteFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

// Goes on until all bytes are taken, as one call may accept fewer. With 10 bytes and a first call
// that takes 6, `at` moves on by 6 and 4 are left. A size of 0 succeeds without a call.
bool WriteFile::write(const void* bytes, std::size_t size) {
    const char* at = static_cast<const char*>(bytes);
    while (size != 0) {
        const ssize_t put = ::write(static_cast<int>(handle_), at, size);
        if (put < 0 && errno == EINTR) continue;
        // A result of 0 counts as a failure too, or the loop could run forever without progress.
        if (put <= 0) return false;
        at += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

// The handle is given up before the close, so the destructor cannot close the number a second
// time, even after a failure. The result matters: some write errors are reported only here. A
// second call returns false.
bool WriteFile::close() {
    const int fd = static_cast<int>(std::exchange(handle_, -1));
    return fd >= 0 && ::close(fd) == 0;
}

// lstat gives a link's own identity, not that of its target.
std::optional<FileIdentity> identityOf(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return identityFrom(status);
}

// A link is reported as a link whatever it points to, since lstat does not look through it.
EntryKind entryKind(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return EntryKind::missing;
    if (S_ISLNK(status.st_mode)) return EntryKind::link;
    if (S_ISDIR(status.st_mode)) return EntryKind::folder;
    return S_ISREG(status.st_mode) ? EntryKind::file : EntryKind::other;
}

// Gives the same entries as OpenFolder::list, but starts from a path that opendir resolves. The
// entries are then asked about relative to the opened folder, so they belong to the folder being
// listed.
std::optional<std::vector<FolderEntry>> listFolder(const fs::path& path, std::string& why) {
    DIR* entries = ::opendir(path.c_str());
    if (entries == nullptr) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    std::vector<FolderEntry> found;
    errno = 0;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat status {};
        FolderEntry item{name, EntryKind::other, "not a regular file"};
        if (::fstatat(::dirfd(entries), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
            item.kind = S_ISLNK(status.st_mode)   ? EntryKind::link
                        : S_ISDIR(status.st_mode) ? EntryKind::folder
                        : S_ISREG(status.st_mode) ? EntryKind::file
                                                  : EntryKind::other;
            item.what = item.kind == EntryKind::file || item.kind == EntryKind::folder
                            ? ""
                            : kindOf(status.st_mode);
        }
        found.push_back(std::move(item));
        errno = 0;
    }
    const int error = errno;
    ::closedir(entries);
    if (error != 0) {
        why = std::strerror(error);
        return std::nullopt;
    }
    return found;
}

// A folder that cannot be opened counts as not empty. The search stops at the first entry besides
// "." and "..".
bool folderIsEmpty(const fs::path& path) {
    DIR* entries = ::opendir(path.c_str());
    if (entries == nullptr) return false;
    bool empty = true;
    while (const dirent* entry = ::readdir(entries))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    ::closedir(entries);
    return empty;
}

// `existed` is written only when mkdir fails, and tells a name already taken from other failures.
// Only a folder that was made here enters the ledger, so undo leaves older ones alone.
bool Ledger::makeFolder(const fs::path& path, std::string& why, bool* existed) {
    if (::mkdir(path.c_str(), 0777) != 0) {
        if (existed) *existed = errno == EEXIST;
        why = std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        why = "the new folder was replaced at once";
        return false;
    }
    note(path, identityFrom(status), true);
    return true;
}

std::optional<WriteFile> Ledger::makeFile(const fs::path& path, std::string& why) {
    Descriptor file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.get() < 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    WriteFile made;
    // Taken from the descriptor, so it is the identity of the file created even if the name has
    // changed hands since.
    made.identity_ = identityFrom(status);
    made.handle_ = file.release();
    note(path, made.identity_, false);
    return made;
}

void Ledger::note(const fs::path& path, const FileIdentity& identity, bool folder) {
    made_.push_back({path, identity, folder});
}

// Works from the newest entry back, because a folder can go only after what was made in it. With
// "a" and then "a/b" noted, "a/b" is removed first and "a" after it. Returns what was made here
// but could not be removed; the ledger is empty afterwards, so a second call does nothing.
std::vector<fs::path> Ledger::undo() {
    std::vector<fs::path> left;
    while (!made_.empty()) {
        const Made made = std::move(made_.back());
        made_.pop_back();
        struct stat status {};
        if (::lstat(made.path.c_str(), &status) != 0 || identityFrom(status) != made.identity)
            continue;  // gone, or no longer what was made: not ours to remove
        // rmdir takes only an empty folder, so one in which others have put something stays and is
        // reported.
        const bool removed = made.folder
                                 ? S_ISDIR(status.st_mode) && ::rmdir(made.path.c_str()) == 0
                                 : !S_ISDIR(status.st_mode) && ::unlink(made.path.c_str()) == 0;
        if (!removed) left.push_back(made.path);
    }
    return left;
}

// Looks for a file noted under an equal path; folders are passed over. When the identity differs
// or unlink fails, the entry stays in the ledger and undo will look at it again.
bool Ledger::removeFile(const fs::path& path) {
    for (auto made = made_.begin(); made != made_.end(); ++made) {
        if (made->folder || made->path != path) continue;
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || identityFrom(status) != made->identity ||
            ::unlink(path.c_str()) != 0)
            return false;
        made_.erase(made);
        return true;
    }
    return false;
}

bool moveFolderNoReplace(const fs::path& from, const fs::path& to, std::string& why,
                         bool& mayPass) {
    mayPass = false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Both errors can mean that the flag is not supported, which leads to the second way below.
    // Other errors, such as a name already taken, are final.
    if (errno != EINVAL && errno != ENOSYS) {
        why = std::strerror(errno);
        return false;
    }
    // A file system without the flag: a folder made here, new, and then
    // replaced by the move, which replaces only an empty folder.
    if (::mkdir(to.c_str(), 0700) != 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat made {};
    const bool known = ::lstat(to.c_str(), &made) == 0;
    // If someone put something into the new folder meanwhile, rename fails instead of replacing
    // it.
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    why = std::strerror(errno);
    // Takes away the folder made above, but only if it is still that one. `why` was filled first,
    // as these calls may change errno.
    if (known) removeEmptyFolder(to, identityFrom(made));
    return false;
}

// Does not look for content itself: rmdir refuses a folder that holds anything.
bool removeEmptyFolder(const fs::path& path, const FileIdentity& identity) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           identityFrom(status) == identity && ::rmdir(path.c_str()) == 0;
}

namespace {

// Empty when the file cannot be opened or its first line is empty; the callers treat both as "not
// known".
std::string firstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The start of process `id` in clock ticks since the boot (field 22 of its
// stat file); empty when there is no such process.
std::string startTicks(const std::string& statPath) {
    std::ifstream in(statPath);
    std::string text;
    std::getline(in, text);
    // The program's name, in parentheses, may itself hold spaces and parentheses, so fields can be
    // counted only after the last ")".
    const std::size_t name = text.rfind(')');
    if (name == std::string::npos) return {};
    std::size_t at = name + 1;
    // `at` begins on the space before field 3, and each step moves it to the space before the next
    // field. After the 19 steps for fields 3 to 21 it is on the space before field 22.
    for (int field = 3; field < 22; ++field) {
        at = text.find(' ', at + 1);
        if (at == std::string::npos) return {};
    }
    const std::size_t end = text.find(' ', at + 1);
    return text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

constexpr char kBootId[] = "/proc/sys/kernel/random/boot_id";

}  // namespace

// A process id can be given out again, and ticks start anew with each boot, so the stamp joins the
// boot id and the start ticks with "/". If either cannot be read, `start` stays empty and
// processMayRun will answer true.
ProcessStamp currentProcess() {
    ProcessStamp stamp{static_cast<std::uint64_t>(::getpid()), {}};
    const std::string boot = firstLine(kBootId);
    const std::string ticks = startTicks("/proc/self/stat");
    if (!boot.empty() && !ticks.empty()) stamp.start = boot + "/" + ticks;
    return stamp;
}

// Answers false only on proof that the process is gone; whatever cannot be read gives true. For a
// stamp with id 42 and ticks 500, a process 42 that now shows 900 is another one under a reused
// id, so the answer is false.
bool processMayRun(const ProcessStamp& stamp) {
    const std::size_t slash = stamp.start.find('/');
    if (stamp.id == 0 || slash == std::string::npos) return true;
    const std::string boot = firstLine(kBootId);
    if (boot.empty()) return true;
    if (boot != stamp.start.substr(0, slash)) return false;  // the system started again since
    const std::string statPath = "/proc/" + std::to_string(stamp.id) + "/stat";
    struct stat status {};
    // Asked separately because startTicks returns an empty text both for a missing and for an
    // unreadable file. Only ENOENT proves that there is no such process.
    if (::stat(statPath.c_str(), &status) != 0) return errno != ENOENT;
    const std::string ticks = startTicks(statPath);
    return ticks.empty() || ticks == stamp.start.substr(slash + 1);
}

namespace {

// Removes everything in the open folder `folder`; false when something stays.
bool removeContent(int folder) {
    // closedir closes the descriptor it was given, and `folder` is still needed for the removals.
    // The copy shares its read position, so `folder` must be freshly opened, as both callers do.
    const int listing = ::dup(folder);
    if (listing < 0) return false;
    DIR* entries = ::fdopendir(listing);
    if (entries == nullptr) {
        ::close(listing);
        return false;
    }
    bool all = true;
    // Names are collected first, since removing entries while readdir is running may change what
    // it still returns.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(entries);
    for (const std::string& name : names) {
        struct stat status {};
        // An entry that cannot be asked about is skipped. If it is still there, removing the
        // folder that holds it fails and the caller learns of it that way.
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(status.st_mode)) {
            Descriptor inner(
                ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            // The order counts: the folder must be open and emptied before it can be removed. A
            // failure does not end the loop, so as much as possible is removed. Each level keeps
            // one descriptor open.
            if (inner.get() < 0 || !removeContent(inner.get()) ||
                ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0)
                all = false;
        } else if (::unlinkat(folder, name.c_str(), 0) != 0) {
            all = false;
        }
    }
    return all;
}

}  // namespace

// With O_NOFOLLOW a link at `path` fails to open and nothing is removed. The folder itself goes
// last, and only when its content went completely; a missing folder gives false.
bool removeTreeNoFollow(const fs::path& path) {
    Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return folder.get() >= 0 && removeContent(folder.get()) && ::rmdir(path.c_str()) == 0;
}

}  // namespace launcher::kvmedia
