// The safe file calls on Windows. Every path is given to the system in its
// "\\?\" form. A path is walked one folder at a time from its drive: each
// folder is opened with FILE_FLAG_OPEN_REPARSE_POINT and held without
// delete sharing (so that it cannot be renamed or replaced until the file is
// open), must be a plain folder, and must be where its parent's final path
// says it is; the file at the end is checked the same way on its own
// handle, and must be a file on a disk. The final path catches links that
// the system does not show as reparse points.
#include <windows.h>

#include <memory>

#include "kvmedia/safe_files.h"
#include "platform/report_text.h"

namespace launcher::kvmedia {
namespace {

// Owns one system handle. Both INVALID_HANDLE_VALUE and null count as empty, because CreateFileW
// reports failure with the first and OpenProcess with the second.
class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : handle_(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = other.release();
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    // Hands the handle to the caller, who must then close it; the moves use it so that one object
    // at a time owns the handle.
    HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
    void reset() {
        if (valid()) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

// The volume tells apart files with equal indexes on different disks. The index comes in two
// halves: high 2 and low 5 give 2 * 4294967296 + 5 = 8589934597. The cast must come before the
// shift, which a 32-bit value cannot take.
FileIdentity identityFrom(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::string shownPart(const std::wstring& part) {
    return "\"" + plainForReport(std::u16string(part.begin(), part.end())) + "\"";
}

std::string errorWords(DWORD error) { return "Windows error " + std::to_string(error); }

// The final path the system gives the open handle; empty when it cannot.
std::wstring finalPath(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD length =
            GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        // Empty means "not known" to the callers, not a mismatch by itself.
        if (length == 0) return {};
        // On success the length leaves out the terminating null, so it is smaller than the buffer.
        // For a path of 300 characters the first call, with 260, returns about 300 and the buffer
        // grows past it; the second call returns 300, which now fits.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        // Too small: the size needed, with the terminating null (some
        // systems leave it out).
        path.resize(length + 1);
    }
    return {};
}

// Compares by character code without regard to case and without the user's language, so the result
// does not depend on locale settings. The lengths are passed, not found by a null.
bool sameIgnoringCase(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Whether the handle `child`, opened as `name` in the folder `parent`, is
// that folder's entry and not one reached through a link. Windows shows
// every link as a reparse point, which the handle's attributes tell; the
// final path also catches the links a system does not show so (Wine's file
// links). Where a system gives no final path (Wine's beyond MAX_PATH), the
// attributes decide.
bool reachedDirectly(HANDLE parent, HANDLE child, const std::wstring& name) {
    const std::wstring above = finalPath(parent), at = finalPath(child);
    if (above.empty() || at.empty()) return true;
    // The final path of a drive's root ends in a backslash and that of other folders does not, so
    // one is added only where it is lacking.
    const std::wstring expected = above + (above.back() == L'\\' ? L"" : L"\\") + name;
    return sameIgnoringCase(expected, at);
}

// The "\\?\" path split into its drive or share root and its parts.
struct SplitPath {
    // Kept with its closing backslash where the path has one, as the root of a drive is opened as
    // "X:\" and not "X:".
    std::wstring root;
    std::vector<std::wstring> parts;
};

SplitPath split(const fs::path& path) {
    const std::wstring full = systemPath(path).native();
    SplitPath split;
    std::size_t start;
    if (full.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
        // \\?\UNC\server\share\ as the root
        std::size_t server = full.find(L'\\', 8);
        // For \\?\UNC\srv\pub\a.bin the backslashes are found at 11 and 15, so the root is the
        // first 16 characters and "a.bin" is the only part. With no share or nothing after it, the
        // whole text is the root and there are no parts.
        std::size_t share = server == std::wstring::npos ? server : full.find(L'\\', server + 1);
        start = share == std::wstring::npos ? full.size() : share + 1;
    } else {
        start = std::min(full.size(), std::size_t{7});  // \\?\X:\ as the root
    }
    split.root = full.substr(0, start);
    while (start < full.size()) {
        const std::size_t end = std::min(full.find(L'\\', start), full.size());
        // Empty parts, from a doubled or closing backslash, are dropped.
        if (end > start) split.parts.push_back(full.substr(start, end - start));
        start = end + 1;
    }
    return split;
}

// For handles that only ask a question: other programs may go on reading, writing and deleting
// meanwhile.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens a link itself and not its target. Without FILE_FLAG_BACKUP_SEMANTICS CreateFileW opens no
// folders, and the callers need to open one to tell that it is one. Failure shows as an invalid
// Handle, with the reason still in GetLastError.
Handle openNoFollow(const std::wstring& path, DWORD access, DWORD share) {
    return Handle(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

}  // namespace

// Windows does not tidy up a path in the "\\?\" form, so dots and forward slashes are dealt with
// before the prefix is added. C:/data/../a.bin becomes \\?\C:\a.bin, and \\srv\pub\a.bin becomes
// \\?\UNC\srv\pub\a.bin. A path that already has the prefix comes back unchanged, so calling this
// twice does no harm.
fs::path systemPath(const fs::path& absolute) {
    if (absolute.native().compare(0, 4, L"\\\\?\\") == 0) return absolute;
    std::wstring path = absolute.lexically_normal().native();
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    // Catches a prefix that was written with forward slashes and shows only after the loop above.
    if (path.compare(0, 4, L"\\\\?\\") == 0) return path;
    if (path.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + path.substr(2);
    return L"\\\\?\\" + path;
}

// Opens the root and then each part by its growing path, checks each one on its own handle against
// its parent's, and returns from inside the loop at the last part. `missing` is only ever set to
// true, so the caller must start it at false.
std::optional<ReadFile> ReadFile::open(const fs::path& path, std::string& why, bool* missing) {
    if (!path.is_absolute()) {
        why = "is not an absolute path";
        return std::nullopt;
    }
    const SplitPath parts = split(path);
    if (parts.parts.empty()) {
        why = "names no file";
        return std::nullopt;
    }
    // Each folder held, without delete sharing, until the file is open.
    std::vector<Handle> held;
    held.push_back(
        openNoFollow(parts.root, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE));
    if (!held.back().valid()) {
        why = "cannot be reached (" + errorWords(GetLastError()) + ")";
        return std::nullopt;
    }
    std::wstring at = parts.root;
    for (std::size_t i = 0; i < parts.parts.size(); ++i) {
        const std::wstring& part = parts.parts[i];
        const bool last = i + 1 == parts.parts.size();
        // Possible only for a path that came with the "\\?\" prefix; for others systemPath has
        // already resolved the dots.
        if (part == L"." || part == L"..") {
            why = "is not a normal path";
            return std::nullopt;
        }
        at += (at.back() == L'\\' ? L"" : L"\\") + part;
        // Only the last part is opened for reading, since its handle becomes the ReadFile. Folders
        // are merely asked about, which needs fewer rights. Others may write to the file while it
        // is open, but not delete or rename it.
        Handle next =
            last ? openNoFollow(at, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE)
                 : openNoFollow(at, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
        if (!next.valid()) {
            const DWORD error = GetLastError();
            // A missing folder on the way counts as missing too, not only the file itself.
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
                if (missing) *missing = true;
                why = "does not exist";
            } else {
                why = (last ? "does not open for reading (" : "cannot be reached (") +
                      errorWords(error) + ")";
            }
            return std::nullopt;
        }
        // Only a file on a disk is read: never a pipe or a device.
        if (last && GetFileType(next.get()) != FILE_TYPE_DISK) {
            why = "is not a regular file (a pipe or a device)";
            return std::nullopt;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        // Asked of the handle, so the answer is about what was opened and not about what the name
        // leads to by now.
        if (!GetFileInformationByHandle(next.get(), &info)) {
            why = "cannot be asked about (" + errorWords(GetLastError()) + ")";
            return std::nullopt;
        }
        const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool reparse = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        // held.back() is always the folder one level up, because each accepted folder is appended
        // at the end of its round.
        const bool direct = reachedDirectly(held.back().get(), next.get(), part);
        if (!last && (reparse || !folder || !direct)) {
            why = "passes through " + shownPart(part) + ", " +
                  (reparse || !direct ? "a link or junction, which kvmedia never follows"
                                      : "which is not a folder");
            return std::nullopt;
        }
        if (last) {
            // Tested before `folder`, because a junction also has the directory attribute and
            // would otherwise be reported as a plain folder.
            if (reparse || !direct) {
                why = "is not a regular file (a link, which kvmedia never follows)";
                return std::nullopt;
            }
            if (folder) {
                why = "is a folder";
                return std::nullopt;
            }
            if ((info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
                why = "is not a regular file (a device)";
                return std::nullopt;
            }
            // The whole path, once more, as the system now finds the file.
            std::wstring expected = finalPath(held.front().get());
            for (const std::wstring& name : parts.parts)
                expected += (expected.empty() || expected.back() == L'\\' ? L"" : L"\\") + name;
            const std::wstring found = finalPath(next.get());
            if (!found.empty() && !sameIgnoringCase(expected, found)) {
                why = "is reached through a link, which kvmedia never follows";
                return std::nullopt;
            }
            ReadFile opened;
            opened.size_ =
                (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
            opened.identity_ = identityFrom(info);
            // The handle leaves its owner only here, when no check is left that could fail; the
            // earlier returns let `next` close it.
            opened.handle_ = reinterpret_cast<std::intptr_t>(next.release());
            return opened;
        }
        held.push_back(std::move(next));
    }
    // Not reached: there is at least one part, and the round for the last one always returns.
    return std::nullopt;
}

// Closes the file held before and leaves `other` at -1, so that just one object closes the handle.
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

// -1 is INVALID_HANDLE_VALUE seen as a number, so it can stand for "no file" here. Calling this
// again does nothing.
void ReadFile::close() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

std::ptrdiff_t ReadFile::read(void* into, std::size_t size) {
    DWORD got = 0;
    // The system call takes a 32-bit count. Without the limit a size of 4294967296 would turn into
    // 0 and look like the end of the file; with it, 1073741824 bytes are asked for. So a caller
    // may get fewer bytes than wanted.
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30));
    // The leading "::" picks the system's function, as the plain name means the class in this
    // namespace.
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), into, wanted, &got, nullptr)) return -1;
    return static_cast<std::ptrdiff_t>(got);
}

bool ReadFile::rewind() {
    LARGE_INTEGER start{};
    return SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), start, nullptr, FILE_BEGIN) != 0;
}

WriteFile& WriteFile::operator=(WriteFile&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = std::exchange(other.handle_, -1);
        identity_ = other.identity_;
    }
    return *this;
}

WriteFile::~WriteFile() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// Writes in pieces of at most 1 << 30 bytes, since the system's count has 32 bits: 3 GiB take at
// least three calls. A size of 0 succeeds without a call.
bool WriteFile::write(const void* bytes, std::size_t size) {
    const char* at = static_cast<const char*>(bytes);
    while (size != 0) {
        DWORD put = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30));
        // A call that succeeds but writes nothing counts as a failure, or the loop might not end.
        if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), at, piece, &put, nullptr) || put == 0)
            return false;
        at += put;
        size -= put;
    }
    return true;
}

// Gives the handle up first, so the destructor cannot close it again. Returns false when nothing
// was open, hence also on a second call.
bool WriteFile::close() {
    const auto handle = reinterpret_cast<HANDLE>(std::exchange(handle_, -1));
    return handle != reinterpret_cast<HANDLE>(-1) && CloseHandle(handle) != 0;
}

// A link at the name gives its own identity. Nothing there, or a failed question, gives no value,
// which compares as unlike any identity; removeIfSame and undo build on that.
std::optional<FileIdentity> identityOf(const fs::path& path) {
    Handle handle = openNoFollow(systemPath(path).native(), FILE_READ_ATTRIBUTES, kShareAll);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!handle.valid() || !GetFileInformationByHandle(handle.get(), &info)) return std::nullopt;
    return identityFrom(info);
}

EntryKind entryKind(const fs::path& path) {
    Handle handle = openNoFollow(systemPath(path).native(), FILE_READ_ATTRIBUTES, kShareAll);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!handle.valid()) {
        const DWORD error = GetLastError();
        // An entry that is there but cannot be opened is `other`, so it is not mistaken for a free
        // name.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? EntryKind::missing
                                                                              : EntryKind::other;
    }
    if (!GetFileInformationByHandle(handle.get(), &info)) return EntryKind::other;
    // Must come before the folder test, as a junction or folder link carries both attributes.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::link;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::folder;
    return GetFileType(handle.get()) == FILE_TYPE_DISK ? EntryKind::file : EntryKind::other;
}

std::optional<std::vector<FolderEntry>> listFolder(const fs::path& path, std::string& why) {
    WIN32_FIND_DATAW found{};
    // The search already delivers the first entry, which is why the loop below tests at its end.
    const HANDLE search = FindFirstFileW((systemPath(path).native() + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        why = errorWords(GetLastError());
        return std::nullopt;
    }
    std::vector<FolderEntry> entries;
    do {
        const std::wstring name = found.cFileName;
        // In a do loop `continue` goes on to the condition, so the next entry is still fetched.
        if (name == L"." || name == L"..") continue;
        const DWORD attributes = found.dwFileAttributes;
        FolderEntry entry{name, EntryKind::file, ""};
        // Links are recognised first, whatever other attributes they carry. All of this comes from
        // the listing itself; no entry is opened.
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            entry = {name, EntryKind::link, "a reparse point (a link or junction)"};
        else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0)
            entry = {name, EntryKind::other, "a device"};
        else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            entry.kind = EntryKind::folder;
        entries.push_back(std::move(entry));
    } while (FindNextFileW(search, &found));
    // Read before FindClose, which may change it. Only ERROR_NO_MORE_FILES means that the listing
    // is complete; after another error the part already gathered is dropped.
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
        why = errorWords(error);
        return std::nullopt;
    }
    return entries;
}

// A folder that cannot be searched counts as not empty. The search ends with the first entry
// besides "." and "..".
bool folderIsEmpty(const fs::path& path) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((systemPath(path).native() + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool empty = true;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") empty = false;
    } while (empty && FindNextFileW(search, &found));
    FindClose(search);
    return empty;
}

// `existed` is written only when the creation fails. The call returns no handle, so the identity
// is asked by name straight after, and without one the folder is not noted.
bool Ledger::makeFolder(const fs::path& path, std::string& why, bool* existed) {
    const std::wstring target = systemPath(path).native();
    if (!CreateDirectoryW(target.c_str(), nullptr)) {
        const DWORD error = GetLastError();
        if (existed) *existed = error == ERROR_ALREADY_EXISTS;
        why = errorWords(error);
        return false;
    }
    const std::optional<FileIdentity> identity = identityOf(path);
    if (!identity) {
        why = "the new folder was replaced at once";
        return false;
    }
    // Notes the path as the caller gave it, not the "\\?\" form, because removeFile compares it
    // with what its own caller passes.
    note(path, *identity, true);
    return true;
}

// While the returned WriteFile is open, others may read the file but not write or delete it. It
// must therefore be closed before removeFile or undo can remove it.
std::optional<WriteFile> Ledger::makeFile(const fs::path& path, std::string& why) {
    // CREATE_NEW: never an existing file, nor through a link at its name.
    Handle file(CreateFileW(systemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        why = errorWords(GetLastError());
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) {
        why = errorWords(GetLastError());
        return std::nullopt;
    }
    WriteFile made;
    made.identity_ = identityFrom(info);
    made.handle_ = reinterpret_cast<std::intptr_t>(file.release());
    note(path, made.identity_, false);
    return made;
}

// The order of these entries matters: undo goes through them from the last to the first.
void Ledger::note(const fs::path& path, const FileIdentity& identity, bool folder) {
    made_.push_back({path, identity, folder});
}

namespace {

// Removes what `path` names when it still is `identity`.
bool removeIfSame(const fs::path& path, const FileIdentity& identity, bool folder) {
    if (identityOf(path) != identity) return false;
    const std::wstring target = systemPath(path).native();
    return folder ? RemoveDirectoryW(target.c_str()) != 0 : DeleteFileW(target.c_str()) != 0;
}

}  // namespace

// Newest first, so that what lies in a folder goes before the folder. Each entry leaves the ledger
// whatever becomes of it, and those still there at the end are returned.
std::vector<fs::path> Ledger::undo() {
    std::vector<fs::path> left;
    while (!made_.empty()) {
        const Made made = std::move(made_.back());
        made_.pop_back();
        if (identityOf(made.path) != made.identity) continue;  // not ours to remove
        // A file another program still holds may take a moment to go.
        bool removed = false;
        for (int attempt = 0; attempt < 10 && !removed; ++attempt) {
            removed = removeIfSame(made.path, made.identity, made.folder);
            // Waits 20, 40, 80, 160 and 320 ms after the first five failures and 500 ms after each
            // later one, since 20 << 5 is already 640. A file that never goes thus costs about 3.1
            // seconds.
            if (!removed && !made.folder) Sleep(20 << attempt > 500 ? 500 : 20 << attempt);
            if (!removed && made.folder) break;  // holds what others put there
        }
        // Asked once more, since the entry may have gone or been replaced while waiting; then it
        // is not reported.
        if (!removed && identityOf(made.path) == made.identity) left.push_back(made.path);
    }
    return left;
}

// Tries only once, without the waits of undo. On failure the entry stays in the ledger, so undo
// can try again.
bool Ledger::removeFile(const fs::path& path) {
    for (auto made = made_.begin(); made != made_.end(); ++made) {
        if (made->folder || made->path != path) continue;
        if (!removeIfSame(path, made->identity, false)) return false;
        made_.erase(made);
        return true;
    }
    return false;
}

bool moveFolderNoReplace(const fs::path& from, const fs::path& to, std::string& why,
                         bool& mayPass) {
    // Without MOVEFILE_REPLACE_EXISTING: never over what is at `to`.
    if (MoveFileExW(systemPath(from).c_str(), systemPath(to).c_str(), 0) != FALSE) return true;
    const DWORD error = GetLastError();
    const char* name = error == ERROR_SHARING_VIOLATION ? " ERROR_SHARING_VIOLATION"
                       : error == ERROR_ACCESS_DENIED   ? " ERROR_ACCESS_DENIED"
                       : error == ERROR_LOCK_VIOLATION  ? " ERROR_LOCK_VIOLATION"
                                                        : "";
    // True for the three errors named above, which can come from another program holding something
    // in the folder for a moment. It tells the caller that trying again may help; nothing is
    // repeated here.
    mayPass = *name != '\0';
    // For error 5 the text is "MoveFileExW failed with error 5 ERROR_ACCESS_DENIED"; an error
    // without a name here ends after the number.
    why = "MoveFileExW failed with error " + std::to_string(error) + name;
    return false;
}

bool removeEmptyFolder(const fs::path& path, const FileIdentity& identity) {
    return removeIfSame(path, identity, true);
}

namespace {

// The two halves joined into one number, as text. It is only compared for equality and never read
// as a date. Empty when the system does not tell.
std::string creationTime(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return {};
    return std::to_string((static_cast<std::uint64_t>(created.dwHighDateTime) << 32) |
                          created.dwLowDateTime);
}

}  // namespace

// The creation time is what tells this process from a later one with the same id.
ProcessStamp currentProcess() { return {GetCurrentProcessId(), creationTime(GetCurrentProcess())}; }

// Answers false only on proof: no process has the id, it has ended, or it was created at another
// time. An unknown stamp or a refused question gives true.
bool processMayRun(const ProcessStamp& stamp) {
    if (stamp.id == 0 || stamp.start.empty()) return true;
    constexpr DWORD kQueryLimitedInformation = 0x1000;  // PROCESS_QUERY_LIMITED_INFORMATION
    Handle process(OpenProcess(kQueryLimitedInformation, FALSE, static_cast<DWORD>(stamp.id)));
    // Other errors, such as a refusal of access, mean that the process may well be there.
    if (!process.valid()) return GetLastError() != ERROR_INVALID_PARAMETER;  // no such process
    DWORD code = 0;
    // A process that has ended can still be opened while some program holds a handle to it, so
    // opening it proves nothing.
    if (GetExitCodeProcess(process.get(), &code) && code != STILL_ACTIVE) return false;
    const std::string start = creationTime(process.get());
    return start.empty() || start == stamp.start;
}

namespace {

// `folder` must already be in the "\\?\" form, since names are only appended to it. It goes on
// after a failure to remove as much as it can, and returns false if anything failed.
bool removeContent(const std::wstring& folder) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    bool all = true;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        const DWORD attributes = found.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            // A junction or folder link is removed itself, never entered.
            if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && !removeContent(path))
                all = false;
            // Tried even when the content did not go completely; it then fails by itself, because
            // the folder is not empty.
            if (!RemoveDirectoryW(path.c_str())) all = false;
        } else if (!DeleteFileW(path.c_str())) {
            all = false;
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return all;
}

}  // namespace

bool removeTreeNoFollow(const fs::path& path) {
    const std::wstring folder = systemPath(path).native();
    // Gives the attributes of a link itself, so a junction or folder link at `path` is refused
    // before anything is removed.
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return false;
    return removeContent(folder) && RemoveDirectoryW(folder.c_str()) != 0;
}

// Unlike on Linux, no handle is kept: the object is only a path that named a plain folder when it
// was asked. The later calls find the folder again by that path.
std::optional<OpenFolder> OpenFolder::open(const fs::path& path, std::string& why) {
    const EntryKind kind = entryKind(path);
    if (kind != EntryKind::folder) {
        why = kind == EntryKind::missing
                  ? "does not exist"
                  : "is not a folder, or is reached through a link, which kvmedia never follows";
        return std::nullopt;
    }
    OpenFolder opened;
    opened.path_ = path;
    return opened;
}

std::optional<OpenFolder> OpenFolder::openFolder(const fs::path& name, std::string& why) const {
    return open(path_ / name, why);
}

// Walks the whole path again from the drive, with all the checks of ReadFile::open, so a link put
// in place since the folder was opened is caught here.
std::optional<ReadFile> OpenFolder::openFile(const fs::path& name, std::string& why) const {
    return ReadFile::open(path_ / name, why);
}

// Reads the folder as it is now under path_, so two calls may give different entries.
std::optional<std::vector<FolderEntry>> OpenFolder::list(std::string& why) const {
    return listFolder(path_, why);
}

// Moving the path is what counts here; handle_ is passed on only to keep both objects consistent.
OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
    if (this != &other) {
        handle_ = std::exchange(other.handle_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

// Nothing to close, as no function here stores a system handle in an OpenFolder.
OpenFolder::~OpenFolder() = default;

}  // namespace launcher::kvmedia
