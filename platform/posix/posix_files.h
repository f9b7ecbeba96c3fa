// The seam over a POSIX file system, for tools that run the launcher's stages
// natively on Linux.
//
// File operations take the launcher's paths as it builds them and open them
// on the POSIX side: every "\" becomes "/", and the text is handed to the
// system as UTF-8. A path component that does not exist as written is looked
// up again ignoring the letter case of A to Z, as Windows would find it. Only
// regular files open; a path ending in a separator never does.
//
// The folders in which such a lookup was needed are listed once and their
// names kept in an index by folded name; an index is listed again when its
// folder has changed since (or changed so shortly before the listing that the
// file system's clock could not tell). Threads may share one PosixFiles: the
// indexes are kept under a lock.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/file_reader.h"

namespace launcher {

// The POSIX path (UTF-8, "/" separators) that a launcher path stands for;
// nothing when the text is not valid UTF-16. An unpaired U+DC80 to U+DCFF is
// the byte of a name that is not UTF-8 (utf16FromPosixBytes), and is that
// byte again.
std::optional<std::string> posixPathFor(const WideString& launcherPath);

class PosixFiles final : public FileReader {
public:
    FileHandle openFileForReading(const WideString& path, FileOpenError& error) override;
    std::ptrdiff_t readFile(FileHandle file, unsigned char* buffer, std::size_t capacity) override;
    void closeFile(FileHandle file) override;
    bool isFolder(const WideString& path) override;

    // How many times a folder was listed for a lookup (for the tests).
    std::size_t folderListings() const { return listings_; }

private:
    struct FolderIndex {
        dev_t device = 0;
        ino_t inode = 0;
        timespec changed{};    // the folder's status change time, which every change of
                               // its entries or times sets
        bool settled = false;  // changed well before it was listed
        // Folded name -> the first name in byte order that folds to it.
        std::unordered_map<std::string, std::string> names;
    };

    std::optional<std::string> findIgnoringCase(const std::string& directory,
                                                const std::string& name);
    std::optional<std::string> resolveIgnoringCase(const std::string& path);
    std::uint32_t windowsErrorFor(int error, const std::string& path);
    int openRegularFile(const std::string& path, FileOpenError& error);

    std::mutex foldersMutex_;  // over the three below
    std::unordered_map<std::string, FolderIndex> folders_;
    std::size_t indexedNames_ = 0;
    std::size_t listings_ = 0;
};

}  // namespace launcher
