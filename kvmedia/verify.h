// Verifying a copy of a medium against its checksum list, as `sha256sum -c`
// reads the list, and naming everything in the copy that the list does not
// account for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kvmedia/medium.h"

namespace launcher::kvmedia {

// A path below the medium, "/" between its parts. On POSIX these are the file
// system's bytes, which need not be UTF-8: reports pass them through
// plainBytesForReport.
struct VerifyEntry {
    std::string path;
    std::string why;  // what it is (a link, a FIFO) or why it cannot be read
};

struct VerifyResult {
    bool listRead = false;
    std::string problem;  // why the list could not be read
    std::size_t matching = 0;
    std::vector<std::string> changed, missing, extra;  // sorted
    // Folders that cannot be listed and files that cannot be read.
    std::vector<VerifyEntry> unreadable;  // sorted by path
    // Symbolic links, FIFOs, sockets, devices: never followed, never read.
    std::vector<VerifyEntry> notRegular;  // sorted by path
    bool ok() const {
        return listRead && changed.empty() && missing.empty() && extra.empty() &&
               unreadable.empty() && notRegular.empty();
    }
};

// The longest line the checksum list may hold: a digest, two characters and a
// path far longer than any medium can hold. A longer line ends the reading at
// once, so that the list is read in bounded memory.
inline constexpr std::size_t kLongestChecksumLine = 8192;

// The largest checksum list verify reads: far more than the list of any
// medium (some 400,000 files), so that a list is held in bounded memory; a
// larger one is refused unread.
inline constexpr std::uint64_t kLargestChecksumList = std::uint64_t{64} << 20;

// Checks the medium at `directory` against its SHA256SUMS: every file listed
// is a regular file with its checksum, and there is nothing besides them.
VerifyResult verifyMedium(const fs::path& directory);

}  // namespace launcher::kvmedia
