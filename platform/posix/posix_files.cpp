#include "platform/posix/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/utf8.h"

namespace launcher {
namespace {

// File handles carry the descriptor plus one, so that descriptor 0 is not
// "none".
FileHandle handleFor(int descriptor) {
    return static_cast<FileHandle>(static_cast<std::uintptr_t>(descriptor) + 1);
}
int descriptorOf(FileHandle file) {
    return static_cast<int>(static_cast<std::uintptr_t>(file) - 1);
}

bool exists(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// The Windows error codes for the POSIX failures met here.
constexpr std::uint32_t kFileNotFound = 2;     // ERROR_FILE_NOT_FOUND
constexpr std::uint32_t kPathNotFound = 3;     // ERROR_PATH_NOT_FOUND
constexpr std::uint32_t kAccessDenied = 5;     // ERROR_ACCESS_DENIED
constexpr std::uint32_t kGeneralFailure = 31;  // ERROR_GEN_FAILURE
constexpr std::uint32_t kInvalidName = 123;    // ERROR_INVALID_NAME
constexpr std::uint32_t kNameTooLong = 206;    // ERROR_FILENAME_EXCED_RANGE

// Folded names kept over all folders before the indexes are dropped and
// built again as needed: bounds the memory whatever the media hold.
constexpr std::size_t kMaxIndexedNames = 1 << 20;
// Folder times closer than this to the listing may hide a later change: the
// file system stamps with a coarse clock.
constexpr long kClockSlackNanoseconds = 100'000'000;

std::string folded(std::string name) {
    for (char& c : name) c = foldAsciiLetter(c);
    return name;
}

long long nanoseconds(const timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

// The entry of `directory` whose name equals `name` ignoring the case of A to
// Z; the first in byte order when several do.
std::optional<std::string> PosixFiles::findIgnoringCase(const std::string& directory,
                                                        const std::string& name) {
    const std::string where = directory.empty() ? "." : directory;
    struct stat status;
    if (::stat(where.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
    const std::lock_guard held(foldersMutex_);
    auto found = folders_.find(where);
    const bool current = found != folders_.end() && found->second.settled &&
                         found->second.device == status.st_dev &&
                         found->second.inode == status.st_ino &&
                         nanoseconds(found->second.changed) == nanoseconds(status.st_ctim);
    if (!current) {
        if (found != folders_.end()) {
            indexedNames_ -= found->second.names.size();
            folders_.erase(found);
        }
        timespec listedAt{};
        ::clock_gettime(CLOCK_REALTIME, &listedAt);
        DIR* listing = ::opendir(where.c_str());
        if (listing == nullptr) return std::nullopt;
        ++listings_;
        FolderIndex index;
        index.device = status.st_dev;
        index.inode = status.st_ino;
        index.changed = status.st_ctim;
        index.settled =
            nanoseconds(listedAt) - nanoseconds(status.st_ctim) > kClockSlackNanoseconds;
        while (const dirent* entry = ::readdir(listing)) {
            const std::string candidate = entry->d_name;
            auto [slot, added] = index.names.try_emplace(folded(candidate), candidate);
            if (!added && candidate < slot->second) slot->second = candidate;
        }
        ::closedir(listing);
        if (indexedNames_ + index.names.size() > kMaxIndexedNames) {
            folders_.clear();
            indexedNames_ = 0;
        }
        indexedNames_ += index.names.size();
        found = folders_.insert_or_assign(where, std::move(index)).first;
    }
    const auto match = found->second.names.find(folded(name));
    if (match == found->second.names.end()) return std::nullopt;
    return match->second;
}

// `path` with each component that does not exist as written replaced by one
// that differs only in the case of A to Z; nothing when some component has no
// such match.
std::optional<std::string> PosixFiles::resolveIgnoringCase(const std::string& path) {
    std::string resolved = path.starts_with('/') ? "/" : "";
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string component = path.substr(start, end - start);
        start = end + 1;
        if (component.empty()) continue;
        const std::string directory = resolved;
        const std::string joined = resolved.empty() || resolved.ends_with('/')
                                       ? resolved + component
                                       : resolved + '/' + component;
        if (component == "." || component == ".." || exists(joined)) {
            resolved = joined;
            continue;
        }
        const std::optional<std::string> match = findIgnoringCase(directory, component);
        if (!match) return std::nullopt;
        resolved = resolved.empty() || resolved.ends_with('/') ? resolved + *match
                                                               : resolved + '/' + *match;
    }
    return resolved;
}

// What CreateFileW answers for the same failure: a missing folder on the way
// is "path not found", and a folder itself does not open ("access denied").
std::uint32_t PosixFiles::windowsErrorFor(int error, const std::string& path) {
    switch (error) {
        case ENOENT: {
            const std::size_t slash = path.rfind('/');
            if (slash == std::string::npos || slash == 0) return kFileNotFound;
            // The folder as Windows finds it, ignoring the case of A to Z.
            const std::optional<std::string> parent = resolveIgnoringCase(path.substr(0, slash));
            struct stat status;
            const bool parentThere =
                parent && ::stat(parent->c_str(), &status) == 0 && S_ISDIR(status.st_mode);
            return parentThere ? kFileNotFound : kPathNotFound;
        }
        case ENOTDIR:
            return kPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
            return kAccessDenied;
        case ENAMETOOLONG:
            return kNameTooLong;
        default:
            return kGeneralFailure;
    }
}

int PosixFiles::openRegularFile(const std::string& path, FileOpenError& error) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) {
        error = {windowsErrorFor(errno, path), false};
        return -1;
    }
    struct stat status;
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        const bool directory = S_ISDIR(status.st_mode);
        ::close(descriptor);
        error = directory ? FileOpenError{kAccessDenied, false} : FileOpenError{0, true};
        return -1;
    }
    return descriptor;
}

std::optional<std::string> posixPathFor(const WideString& launcherPath) {
    std::string path;
    path.reserve(launcherPath.size());
    for (std::size_t i = 0; i < launcherPath.size(); ++i) {
        char32_t c = launcherPath[i];
        if (c == 0) return std::nullopt;
        // A byte of a name that is not UTF-8, as utf16FromPosixBytes holds it.
        if (c >= 0xDC80 && c <= 0xDCFF) {
            path += static_cast<char>(c - 0xDC00);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c >= 0xDC00 || i + 1 == launcherPath.size()) return std::nullopt;
            const char32_t low = launcherPath[i + 1];
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        }
        appendUtf8(path, c == u'\\' ? U'/' : c);
    }
    return path;
}

FileHandle PosixFiles::openFileForReading(const WideString& path, FileOpenError& error) {
    // A name ending in a separator names a directory, never a file.
    if (path.empty() || path.back() == u'\\' || path.back() == u'/') {
        error = {kInvalidName, false};
        return FileHandle::none;
    }
    const std::optional<std::string> posixPath = posixPathFor(path);
    if (!posixPath) {
        error = {kInvalidName, false};
        return FileHandle::none;
    }
    int descriptor = openRegularFile(*posixPath, error);
    const bool notFound = error.code == kFileNotFound || error.code == kPathNotFound;
    if (descriptor < 0 && notFound) {
        if (const std::optional<std::string> resolved = resolveIgnoringCase(*posixPath))
            descriptor = openRegularFile(*resolved, error);
    }
    return descriptor < 0 ? FileHandle::none : handleFor(descriptor);
}

std::ptrdiff_t PosixFiles::readFile(FileHandle file, unsigned char* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t count = ::read(descriptorOf(file), buffer, capacity);
        if (count >= 0) return count;
        if (errno != EINTR) return -1;
    }
}

void PosixFiles::closeFile(FileHandle file) { ::close(descriptorOf(file)); }

// Found as the files are, ignoring the case of A to Z where the path is not
// there as written; a link counts as what it leads to, as Windows follows it.
bool PosixFiles::isFolder(const WideString& path) {
    const std::optional<std::string> posixPath = posixPathFor(path);
    if (!posixPath || posixPath->empty()) return false;
    struct stat status;
    if (::stat(posixPath->c_str(), &status) == 0) return S_ISDIR(status.st_mode);
    if (errno != ENOENT && errno != ENOTDIR) return false;
    const std::optional<std::string> resolved = resolveIgnoringCase(*posixPath);
    return resolved && ::stat(resolved->c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace launcher
