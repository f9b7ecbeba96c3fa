#include "kvmedia/verify.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "kvmedia/safe_files.h"
#include "platform/sha256.h"
#include "platform/utf8.h"

namespace launcher::kvmedia {
namespace {

// One buffer for every file of a run: the files are read one after another.
constexpr std::size_t kReadPiece = 1 << 20;

// A name in the medium as the list writes it: on POSIX the bytes as they
// are, on Windows UTF-8.
std::string nameKey(const fs::path& name) {
#ifdef _WIN32
    const std::wstring& wide = name.native();
    std::u16string text(wide.begin(), wide.end());
    return utf8FromUtf16(text);
#else
    return name.native();
#endif
}

fs::path pathOfKey(const fs::path& root, const std::string& key) {
#ifdef _WIN32
    const std::u16string text = utf16FromUtf8(key);
    return root / fs::path(std::wstring(text.begin(), text.end()));
#else
    return root / fs::path(key);
#endif
}

class FileHasher {
public:
    FileHasher() : buffer_(new unsigned char[kReadPiece]) {}

    // The file's SHA-256; nothing, with `why`, when it cannot be read.
    // The file is opened through no link at any part of its path, and only
    // when it is a regular file: never a FIFO or device.
    std::optional<std::string> hash(const fs::path& path, std::string& why) {
        std::optional<ReadFile> file = ReadFile::open(path, why);
        if (!file) return std::nullopt;
        Sha256 sum;
        for (;;) {
            const std::ptrdiff_t got = file->read(buffer_.get(), kReadPiece);
            if (got < 0) {
                why = "it cannot be read";
                return std::nullopt;
            }
            if (got == 0) return sum.hexDigest();
            sum.update(buffer_.get(), static_cast<std::size_t>(got));
        }
    }

    unsigned char* buffer() { return buffer_.get(); }

private:
    std::unique_ptr<unsigned char[]> buffer_;
};

// What a walk of the medium finds, by path.
enum class Found { file, folder, other };

struct Walk {
    std::map<std::string, Found> entries;
    std::vector<VerifyEntry> unreadable, notRegular;
    std::set<std::string> unlisted;  // folders that cannot be listed
};

// Every entry below `root`, without following a link: a link or special
// file is noted and never entered, a folder that cannot be listed is noted
// and the walk goes on with the others.
Walk walkMedium(const fs::path& root) {
    Walk walk;
    std::vector<std::pair<fs::path, std::string>> folders{{root, ""}};
    while (!folders.empty()) {
        const auto [folder, prefix] = std::move(folders.back());
        folders.pop_back();
        std::string why;
        const auto entries = listFolder(folder, why);
        if (!entries && !prefix.empty()) {
            const std::string path = prefix.substr(0, prefix.size() - 1);
            walk.unreadable.push_back({path, "the folder cannot be listed: " + why});
            walk.unlisted.insert(path);
            continue;
        }
        if (!entries) {
            walk.unreadable.push_back({".", "the medium's folder cannot be listed: " + why});
            walk.unlisted.insert("");
            continue;
        }
        for (const FolderEntry& entry : *entries) {
            const std::string key = prefix + nameKey(entry.name);
            if (entry.kind == EntryKind::folder) {
                walk.entries[key] = Found::folder;
                folders.emplace_back(folder / entry.name, key + "/");
            } else if (entry.kind == EntryKind::file) {
                walk.entries[key] = Found::file;
            } else {
                walk.notRegular.push_back({key, entry.what});
                walk.entries[key] = Found::other;
            }
        }
    }
    return walk;
}

bool inUnlistedFolder(const Walk& walk, const std::string& path) {
    if (walk.unlisted.contains("")) return true;
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        if (walk.unlisted.contains(path.substr(0, slash))) return true;
    return false;
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The path of a list line as the file system resolves it: "." parts and
// repeated "/" dropped, as they name the same file; a "/" at the end stays,
// since it names a folder, which no listed file can be. Nothing when it is
// absolute, climbs with "..", uses "\" or is empty.
std::optional<std::string> listedPath(std::string_view text) {
    if (text.empty() || text.front() == '/' || text.find('\\') != std::string_view::npos)
        return std::nullopt;
    const bool trailing = text.back() == '/';
    std::string path;
    while (!text.empty()) {
        const std::size_t slash = text.find('/');
        const std::string_view part = text.substr(0, slash);
        text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        if (!path.empty()) path += '/';
        path += part;
    }
    if (path.empty()) return std::nullopt;
    if (trailing) path += '/';
    return path;
}

// A listed file's digest, as 32 bytes: a list of many lines is held in
// little more memory than its paths.
using Digest = std::array<unsigned char, 32>;

int hexValue(char c) { return c <= '9' ? c - '0' : c <= 'F' ? c - 'A' + 10 : c - 'a' + 10; }

// The digest written as 64 hexadecimal digits (either case).
Digest digestOf(std::string_view hex) {
    Digest digest{};
    for (std::size_t i = 0; i < digest.size(); ++i)
        digest[i] =
            static_cast<unsigned char>(hexValue(hex[2 * i]) << 4 | hexValue(hex[2 * i + 1]));
    return digest;
}

struct Listed {
    Digest sum;
    std::size_t line;
};

// Reads the list a piece at a time; false, with `problem`, at the first line
// that is not a checksum line, is too long, or lists a path again.
bool readList(ReadFile& file, unsigned char* buffer, std::map<std::string, Listed>& listed,
              std::string& problem) {
    const std::string name = kChecksumFile;
    std::string line;
    std::size_t number = 1;
    const auto take = [&]() {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // CR LF lines
        const bool hex = line.size() > 66 && std::all_of(line.begin(), line.begin() + 64, isHex);
        const std::optional<std::string> path =
            hex && line[64] == ' ' && (line[65] == ' ' || line[65] == '*')
                ? listedPath(std::string_view(line).substr(66))
                : std::nullopt;
        if (!path) {
            problem = "line " + std::to_string(number) + " of " + name +
                      " is not \"<sha256>  <relative path>\".";
            return false;
        }
        // Digits in either case, as sha256sum takes them.
        const auto [at, added] = listed.try_emplace(
            *path, Listed{digestOf(std::string_view(line).substr(0, 64)), number});
        if (!added) {
            problem = "line " + std::to_string(number) + " of " + name + " lists " + *path +
                      " again, as line " + std::to_string(at->second.line) +
                      " does: each file must be listed once.";
            return false;
        }
        ++number;
        line.clear();
        return true;
    };
    for (;;) {
        const std::ptrdiff_t got = file.read(buffer, kReadPiece);
        if (got < 0) {
            problem = name + " cannot be read: a read failed.";
            return false;
        }
        if (got == 0) break;
        const char* from = reinterpret_cast<const char*>(buffer);
        const char* const end = from + got;
        while (from != end) {
            const char* const feed = static_cast<const char*>(std::memchr(from, '\n', end - from));
            line.append(from, feed != nullptr ? feed : end);
            if (line.size() > kLongestChecksumLine) {
                problem = "line " + std::to_string(number) + " of " + name + " is longer than " +
                          std::to_string(kLongestChecksumLine) + " bytes: it is no checksum line.";
                return false;
            }
            if (feed == nullptr) break;
            if (!take()) return false;
            from = feed + 1;
        }
    }
    return line.empty() || take();
}

}  // namespace

VerifyResult verifyMedium(const fs::path& given) {
    VerifyResult result;
    FileHasher hasher;
    {
        // The folder named may be reached through links (a mount point's,
        // say); below it, none is followed.
        std::error_code error;
        const fs::path directory = fs::canonical(given, error);
        if (error) {
            result.problem = "the folder cannot be read: " + error.message() + ".";
            return result;
        }
        const fs::path listPath = directory / kChecksumFile;
        std::string why;
        std::optional<ReadFile> list = ReadFile::open(listPath, why);
        if (!list) {
            result.problem = std::string(kChecksumFile) + " cannot be read: it " + why + ".";
            return result;
        }
        if (list->size() > kLargestChecksumList) {
            result.problem = std::string(kChecksumFile) + " is " + std::to_string(list->size()) +
                             " bytes, larger than the " +
                             std::to_string(kLargestChecksumList >> 20) +
                             " MiB any medium's list needs: it is not read.";
            return result;
        }
        std::map<std::string, Listed> listed;
        if (!readList(*list, hasher.buffer(), listed, result.problem)) return result;
        result.listRead = true;

        Walk walk = walkMedium(directory);
        result.unreadable = std::move(walk.unreadable);
        result.notRegular = std::move(walk.notRegular);
        for (const auto& [path, entry] : listed) {
            const auto found = walk.entries.find(path);
            // In a folder that cannot be listed, a file may still open.
            const bool hidden = found == walk.entries.end() && inUnlistedFolder(walk, path);
            if (!hidden && (found == walk.entries.end() || found->second == Found::folder)) {
                result.missing.push_back(path);
                continue;
            }
            if (!hidden && found->second != Found::file) continue;  // reported as not regular
            std::string failure;
            const std::optional<std::string> actual =
                hasher.hash(pathOfKey(directory, path), failure);
            if (!actual)
                result.unreadable.push_back({path, failure});
            else if (digestOf(*actual) == entry.sum)
                ++result.matching;
            else
                result.changed.push_back(path);
        }
        for (const auto& [path, found] : walk.entries)
            if (found == Found::file && path != kChecksumFile && path != kChecksumSignatureFile &&
                !listed.contains(path))
                result.extra.push_back(path);
    }
    const auto byPath = [](const VerifyEntry& a, const VerifyEntry& b) { return a.path < b.path; };
    std::sort(result.unreadable.begin(), result.unreadable.end(), byPath);
    std::sort(result.notRegular.begin(), result.notRegular.end(), byPath);
    return result;
}

}  // namespace launcher::kvmedia
