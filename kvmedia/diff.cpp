/*
 * Compares two media, each a folder on disk or a plan for one, by their files and by what their
 * launchers would do. diffMedia reads both sides into Medium objects, which hash every file
 * through one shared ContentCache, and pairFiles matches the entries. Unless only files are
 * wanted, predictBoth then runs the launchers of both roots against a MediumReader, which serves
 * the medium as drive X:, and launchers that differ in any way are kept. The pairing and the
 * predictions hold pointers into the Medium objects, so these must stay alive and unchanged until
 * the MediaDifference is filled. diffText and diffJson only render that result, and a medium that
 * cannot be read ends the comparison with DiffReadError.
 */
#include "kvmedia/diff.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "inspector/file_looks.h"
#include "inspector/media.h"
#include "inspector/report.h"
#include "inspector/run_explanation.h"
#include "kvmedia/medium.h"
#include "kvmedia/safe_files.h"
#include "kvmedia/sources.h"
#include "kvmedia/windows_names.h"
#include "platform/file_reader.h"
#include "platform/report_text.h"
#include "platform/sha256.h"
#include "platform/utf8.h"
#include "resources/launcher_version.h"

namespace launcher::kvmedia {
namespace {

using Json = nlohmann::ordered_json;

constexpr int kDiffSchemaVersion = 1;
// One read asks for at most 1 MiB, the size of each Medium's buffer. A file of 2.5 MiB takes at
// least three reads, and one more that returns 0 for its end.
constexpr std::size_t kReadPiece = 1 << 20;
// The files whose bytes are kept for the dry runs, so that a launcher reads
// what was hashed: each at most kLargestKeptFile, together at most
// kLargestKeptTotal; the others are opened again when a launcher reads them.
constexpr std::uint64_t kLargestKeptFile = std::uint64_t{1} << 20;
// Both media draw on this one total, since they share the cache: 256 files of the full 1 MiB use
// it up, and later files that are not empty are then opened again for the launchers.
constexpr std::uint64_t kLargestKeptTotal = std::uint64_t{256} << 20;
// The threads that hash the files and run the launchers, at most.
constexpr std::size_t kMostThreads = 8;
// The launchers one thread runs in a row.
constexpr std::size_t kLaunchersInRun = 256;

// The drive root the launchers are run from, as the medium will stand.
constexpr std::u16string_view kRoot = u"X:";

// One file of a medium.
struct Entry {
    fs::path relative;   // below the medium's folder
    WideString windows;  // its path as Windows takes it, "\" between the parts
    WideString key;      // nameKey of `windows`: equal keys are one file on Windows
    std::string shown;   // for the reports, "/" between the parts
    std::string sha256;
    // Shared between entries that are hard links to one file. Null means not kept, which differs
    // from a pointer to an empty string: that is an empty file.
    std::shared_ptr<const std::string> bytes;  // when kept
    // A planned file's source, opened again when its bytes are not kept.
    const std::map<fs::path, FileIdentity>* sourceIdentities = nullptr;
    // Set together with sourceIdentities. When that pointer is null and no bytes are kept, a
    // reader opens `relative` below the medium's root instead. The pointer leads into the plan, so
    // the plan must outlive the entries.
    fs::path source;
};

WideString wideName(const fs::path& name) {
#ifdef _WIN32
    // Windows names are already UTF-16 units in a wchar_t of 16 bits, so they are copied one for
    // one; elsewhere a name is plain bytes and needs converting.
    const std::wstring& wide = name.native();
    return WideString(wide.begin(), wide.end());
#else
    return utf16FromPosixBytes(name.native());
#endif
}

// Runs work(0) ... work(count - 1), on several threads where the system's
// C++ library has them; the first failure is thrown again once all are done.
template <typename Work>
void inParallel(std::size_t count, const Work& work) {
#ifdef _WIN32
    // In order on the calling thread, so here a failure leaves the loop at once and later indexes
    // are not run.
    for (std::size_t i = 0; i < count; ++i) work(i);
#else
    // hardware_concurrency may return 0 when the number is unknown, which the clamp turns into 1.
    // Two items on a machine of 16 cores give min(2, 8) = 2 threads; no items give 0, and the
    // plain loop below then does nothing.
    const std::size_t threads = std::min<std::size_t>(
        count, std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMostThreads));
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) work(i);
        return;
    }
    // The next index to hand out. Being atomic, it gives each index to one thread, and a slow item
    // holds up only the thread that runs it.
    std::atomic<std::size_t> next{0};
    std::mutex failing;
    std::exception_ptr failure;
    const auto run = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                work(i);
            } catch (...) {
                const std::lock_guard lock(failing);
                if (!failure) failure = std::current_exception();
                // Ends the handing out: the other threads finish the item they are at and then
                // find no index below `count`. After a failure some items may therefore never have
                // run, so callers must not use partial results.
                next = count;
            }
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    // Starts at 1 because the calling thread works too, through the run() below: 8 threads are 7
    // in the pool and this one.
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(run);
    run();
    // Every thread must be joined before `failure` is read without its lock, and before the locals
    // that `run` holds by reference go away.
    for (std::thread& thread : pool) thread.join();
    if (failure) std::rethrow_exception(failure);
#endif
}

#ifdef _WIN32
// One thread there: nothing takes turns.
struct Turns {
    // std::lock_guard needs only these two members, so ContentCache is written once for both
    // cases. Giving inParallel real threads on Windows would need a real mutex here as well.
    void lock() {}
    void unlock() {}
};
#else
using Turns = std::mutex;
#endif

// The hashes of the files read so far, by the file's identity: hard links
// (the launchers of a medium often are one file) are read once.
class ContentCache {
public:
    // `size` is the file's size when it was opened, kept so that find can refuse an entry whose
    // file has another length by now. `bytes` is null for a file that was hashed but not kept.
    struct Known {
        std::uint64_t size;
        std::string sha256;
        std::shared_ptr<const std::string> bytes;
    };

    // Returns a copy made under the lock, so the caller can use it while the other thread adds
    // entries. The bytes themselves are shared, not copied.
    std::optional<Known> find(const FileIdentity& identity, std::uint64_t size) {
        const std::lock_guard lock(mutex_);
        const auto known = byIdentity_.find({identity.volume, identity.file});
        if (known == byIdentity_.end() || known->second.size != size) return std::nullopt;
        return known->second;
    }
    // Both threads may miss the same file at the same moment and each hash it; the later result
    // then simply replaces the earlier one.
    void add(const FileIdentity& identity, Known known) {
        const std::lock_guard lock(mutex_);
        byIdentity_[{identity.volume, identity.file}] = std::move(known);
    }
    // Whether `size` more bytes may be kept; they are counted when so.
    bool mayKeep(std::uint64_t size) {
        const std::lock_guard lock(mutex_);
        // The file's own limit is tested first, so the sum stays near 256 MiB and cannot overflow.
        // With 255.5 MiB counted, a file of 1 MiB is refused while a later one of half a MiB still
        // fits.
        if (size > kLargestKeptFile || keptBytes_ + size > kLargestKeptTotal) return false;
        keptBytes_ += size;
        return true;
    }

private:
    // Guards both members below; each public method takes it once and calls no other, so a plain
    // mutex is enough.
    Turns mutex_;
    std::map<std::pair<std::uint64_t, std::uint64_t>, Known> byIdentity_;
    std::uint64_t keptBytes_ = 0;
};

// One medium read: every file by its key, hashed, and what is not a file.
class Medium {
public:
    // Reads the whole tree at once, so a finished Medium no longer changes and the launcher
    // threads can share it without a lock. `inNew` is only passed on to what is noted as not a
    // file.
    Medium(const fs::path& root, bool inNew, ContentCache& cache) : root_(root), inNew_(inNew) {
        std::string why;
        std::optional<OpenFolder> folder = OpenFolder::open(root_, why);
        if (!folder) throw DiffReadError("the folder " + shownRoot() + " " + why + ".");
        walk(*folder, fs::path(), WideString(), std::string(), cache);
        std::sort(entries_.begin(), entries_.end(),
                  [](const Entry& a, const Entry& b) { return a.shown < b.shown; });
        // The pointers are taken after the sort, which moves entries about, and entries_ must not
        // change from here on. Where a case-sensitive file system holds names with one key,
        // emplace keeps the first in path order: of "A.txt" and "a.txt", lookups find "A.txt",
        // while entries() still lists both.
        for (const Entry& entry : entries_) byKey_.emplace(entry.key, &entry);
    }

    // The medium `plan` stands for, with the SHA256SUMS a build writes.
    Medium(const MediumPlan& plan, ContentCache& cache) : inNew_(false) {
        // A plan has no folder to walk: root_ stays empty, nothing is noted as not a file, and the
        // folders are derived from the files' paths. A set is used because many files may lie in
        // the same root folder.
        std::set<WideString> rootFolders;
        std::vector<BuiltFile> listed;
        for (const MediumFile& file : plan.files) {
            Entry entry;
            entry.windows = file.path;
            entry.key = nameKey(file.path);
            WideString slashed = file.path;
            std::replace(slashed.begin(), slashed.end(), u'\\', u'/');
            entry.shown = plainForReport(slashed);
            if (file.bytes) {
                // The plan's own bytes are hashed and kept whatever their size: they pass by the
                // cache and do not count towards its limits.
                entry.sha256 = sha256Hex(*file.bytes);
                entry.bytes = std::make_shared<const std::string>(*file.bytes);
            } else {
                entry.sourceIdentities = &plan.sourceIdentities;
                entry.source = *file.source;
                // The source is opened and hashed now, though the medium itself may not be written
                // yet. A source that cannot be opened ends the comparison, since without its hash
                // no pairing could be right.
                std::string why;
                std::optional<ReadFile> source =
                    openPlannedSource(plan.sourceIdentities, *file.source, why);
                if (!source)
                    throw DiffReadError("the source of " + entry.shown + ", " +
                                        plainForReport(wideName(*file.source)) + ", " + why + ".");
                hashFile(entry, *source, cache);
            }
            // Adds every folder above the file: a key of the form a\b\c.txt adds "a" and then
            // "a\b". A file in the root has no separator and adds none.
            for (std::size_t slash = entry.key.find(u'\\'); slash != WideString::npos;
                 slash = entry.key.find(u'\\', slash + 1))
                folders_.insert(entry.key.substr(0, slash));
            // Only the first part matters here, in the plan's spelling rather than the key's,
            // because these lists supply the names that launchers are picked and shown by.
            const std::size_t slash = file.path.find(u'\\');
            if (slash == WideString::npos)
                rootFiles_.push_back(file.path);
            else
                rootFolders.insert(file.path.substr(0, slash));
            listed.push_back({slashPath(file.path), entry.sha256});
            entries_.push_back(std::move(entry));
        }
        rootFolders_.assign(rootFolders.begin(), rootFolders.end());
        // The text of the list, and so its hash, depends on the order of its lines; sorting frees
        // it from the order of the plan.
        std::sort(listed.begin(), listed.end(),
                  [](const BuiltFile& a, const BuiltFile& b) { return a.path < b.path; });
        // The checksum file is not in plan.files, so it is made here, after the loop has every
        // hash. It lists all planned files but not itself, and joins the root files as it would
        // when read from disk.
        Entry sums;
        sums.windows = utf16FromUtf8(kChecksumFile);
        sums.key = nameKey(sums.windows);
        sums.shown = kChecksumFile;
        const std::string text = checksumList(listed);
        sums.sha256 = sha256Hex(text);
        sums.bytes = std::make_shared<const std::string>(text);
        rootFiles_.push_back(sums.windows);
        entries_.push_back(std::move(sums));
        std::sort(entries_.begin(), entries_.end(),
                  [](const Entry& a, const Entry& b) { return a.shown < b.shown; });
        // As for a folder, the pointers are taken only once entries_ is complete and sorted;
        // growing or sorting it afterwards would leave them wrong.
        for (const Entry& entry : entries_) byKey_.emplace(entry.key, &entry);
    }

    const fs::path& root() const { return root_; }
    const std::vector<Entry>& entries() const { return entries_; }
    const std::vector<NotAFile>& notFiles() const { return notFiles_; }
    // The pointer stays good as long as the Medium does; null means that no file has this key,
    // which may still be a folder's.
    const Entry* find(const WideString& key) const {
        const auto found = byKey_.find(key);
        return found == byKey_.end() ? nullptr : found->second;
    }
    // The root is not among the folders, so an empty key gives false and a caller must treat it
    // apart, as MediumReader::isFolder does.
    bool hasFolder(const WideString& key) const { return folders_.contains(key); }
    const std::vector<WideString>& rootFiles() const { return rootFiles_; }
    const std::vector<WideString>& rootFolders() const { return rootFolders_; }

private:
    // The folder at `relative` (`windows` and `shown` its path, each with its
    // separator at the end, or empty at the root), its files hashed, then
    // each folder in it; only the folders on the way down are held open.
    void walk(const OpenFolder& folder, const fs::path& relative, const WideString& windows,
              const std::string& shown, ContentCache& cache) {
        std::string why;
        const auto listed = folder.list(why);
        // Below the root `shown` ends with "/", so its last character is cut for the message:
        // "a/b/" is named as "a/b".
        if (!listed)
            throw DiffReadError("the folder " + shownRoot() + (shown.empty() ? "" : "/") +
                                shown.substr(0, shown.empty() ? 0 : shown.size() - 1) +
                                " cannot be listed (" + why + ").");
        const bool atRoot = relative.empty();
        // Points into `*listed`, which lives until this call returns, so the pointers hold through
        // the recursion below.
        std::vector<const FolderEntry*> folders;
        for (const FolderEntry& item : *listed) {
            const WideString name = wideName(item.name);
            if (item.kind == EntryKind::folder) {
                folders_.insert(nameKey(windows + name));
                if (atRoot) rootFolders_.push_back(name);
                folders.push_back(&item);
            } else if (item.kind == EntryKind::file) {
                if (atRoot) rootFiles_.push_back(name);
                Entry entry;
                entry.relative = atRoot ? item.name : relative / item.name;
                entry.windows = windows + name;
                entry.key = nameKey(entry.windows);
                entry.shown = shown + plainForReport(name);
                hashEntry(entry, folder, item.name, cache);
                entries_.push_back(std::move(entry));
            } else {
                // Noted for the report but neither opened nor entered, so it takes no part in the
                // pairing, and a launcher that asks for it finds no file there.
                notFiles_.push_back({shown + plainForReport(name), item.what, inNew_});
            }
        }
        for (const FolderEntry* item : folders) {
            const WideString name = wideName(item->name);
            // Opened by name from the folder held open, not by its full path, so the way down does
            // not look up the upper folders again.
            std::optional<OpenFolder> inner = folder.openFolder(item->name, why);
            if (!inner)
                throw DiffReadError("the folder " + shownRoot() + "/" + shown +
                                    plainForReport(name) + " " + why + ".");
            walk(*inner, atRoot ? item->name : relative / item->name, windows + name + u'\\',
                 shown + plainForReport(name) + "/", cache);
        }
    }

    // The file's SHA-256, read through no link; its bytes kept when small.
    void hashEntry(Entry& entry, const OpenFolder& folder, const fs::path& name,
                   ContentCache& cache) {
        std::string why;
        std::optional<ReadFile> file = folder.openFile(name, why);
        if (!file) throw DiffReadError("the file " + where(entry) + " " + why + ".");
        hashFile(entry, *file, cache);
    }

    // The SHA-256 of the file open in `file`, and its bytes when small.
    void hashFile(Entry& entry, ReadFile& opened, ContentCache& cache) {
        ReadFile* file = &opened;
        // The file is opened before the cache is asked, because its identity comes from the open
        // file. On a hit nothing is read, and the entry takes over the hash and, if kept, the
        // bytes found under another name or in the other medium.
        if (const std::optional<ContentCache::Known> known =
                cache.find(file->identity(), file->size())) {
            entry.sha256 = known->sha256;
            entry.bytes = known->bytes;
            return;
        }
        // Asked once for the whole file before reading, and counted at that moment, so that two
        // threads cannot both claim the last free space.
        const bool keep = cache.mayKeep(file->size());
        std::string bytes;
        if (keep) bytes.reserve(static_cast<std::size_t>(file->size()));
        Sha256 sum;
        for (;;) {
            const std::ptrdiff_t got = file->read(buffer_.get(), kReadPiece);
            if (got < 0) throw DiffReadError("the file " + where(entry) + " cannot be read.");
            if (got == 0) break;
            sum.update(buffer_.get(), static_cast<std::size_t>(got));
            // A file that grew past the size it had when opened is hashed,
            // never kept: the launchers read it again.
            if (keep && bytes.size() + static_cast<std::size_t>(got) <= file->size())
                bytes.append(reinterpret_cast<const char*>(buffer_.get()),
                             static_cast<std::size_t>(got));
            else
                bytes.clear();
        }
        entry.sha256 = sum.hexDigest();
        // The length must match the size at opening exactly, so a file that shrank while it was
        // read is hashed but not kept. An empty file passes with 0 == 0 and gets a pointer to an
        // empty string.
        if (keep && bytes.size() == file->size())
            entry.bytes = std::make_shared<const std::string>(std::move(bytes));
        // Stored with the size at opening, since that is what find compares. Files that are not
        // kept are added too: their hash still saves reading a second hard link.
        cache.add(file->identity(), {file->size(), entry.sha256, entry.bytes});
    }

    std::string shownRoot() const { return plainForReport(wideName(root_)); }
    // A file of the medium for a message: with the folder's path, if any.
    std::string where(const Entry& entry) const {
        return root_.empty() ? entry.shown : shownRoot() + "/" + entry.shown;
    }

    fs::path root_;
    bool inNew_;
    // Reused for file after file. That works because one thread builds a Medium and hashFile is
    // done with one file before walk comes to the next.
    std::unique_ptr<unsigned char[]> buffer_{new unsigned char[kReadPiece]};  // one file's piece
    std::vector<Entry> entries_;
    std::vector<NotAFile> notFiles_;
    std::unordered_map<WideString, const Entry*> byKey_;
    std::unordered_set<WideString> folders_;
    std::vector<WideString> rootFiles_, rootFolders_;
};

// A medium as the launcher's stages read it from the root of drive X:,
// names looked up as Windows does; one for each thread, noting the files
// opened.
class MediumReader final : public FileReader {
public:
    // Holds only a reference, so the medium must outlive the reader. The open files and the notes
    // are not locked: a reader belongs to one thread.
    explicit MediumReader(const Medium& medium) : medium_(medium) {}

    // The keys of the files opened since the last call.
    std::set<WideString> takeOpened() { return std::exchange(opened_, {}); }

    FileHandle openFileForReading(const WideString& path, FileOpenError& error) override {
        const std::optional<WideString> key = keyOf(path);
        const Entry* entry = key ? medium_.find(*key) : nullptr;
        if (entry == nullptr) {
            // Chooses the error Windows would give. If the medium has only a folder X:\a, opening
            // X:\a is denied (5), X:\a\no.txt is not found (2), and X:\b\no.txt has no path (3). A
            // file missing in the root itself gives 2, and a path that has no key gives 3.
            const bool folder = key && medium_.hasFolder(*key);
            const std::size_t slash = key ? key->rfind(u'\\') : WideString::npos;
            const bool parent =
                key && (slash == WideString::npos || medium_.hasFolder(key->substr(0, slash)));
            error.code = folder ? kAccessDenied : parent ? kFileNotFound : kPathNotFound;
            return FileHandle::none;
        }
        Open open;
        if (entry->bytes) {
            open.bytes = entry->bytes;
        } else {
            // A planned file is opened from its source and any other from the medium's folder;
            // sourceIdentities tells which. A failure here is not thrown but handed to the
            // launcher's stages as an access error, so the prediction shows it.
            std::string why;
            std::optional<ReadFile> file =
                entry->sourceIdentities
                    ? openPlannedSource(*entry->sourceIdentities, entry->source, why)
                    : ReadFile::open(medium_.root() / entry->relative, why);
            if (!file) {
                error.code = kAccessDenied;
                return FileHandle::none;
            }
            open.file = std::make_unique<ReadFile>(std::move(*file));
        }
        // Noted only after the file has opened, so names that a launcher merely tried do not count
        // as files it read.
        opened_.insert(entry->key);
        // Handles count up from 1 and are not used again, so one that was closed finds nothing
        // later, and readFile answers it with -1.
        open_[++last_] = std::move(open);
        error.code = 0;
        return static_cast<FileHandle>(last_);
    }

    std::ptrdiff_t readFile(FileHandle file, unsigned char* buffer, std::size_t capacity) override {
        const auto found = open_.find(static_cast<std::uintptr_t>(file));
        if (found == open_.end()) return -1;
        Open& open = found->second;
        if (open.file) return open.file->read(buffer, capacity);
        // `at` never passes the end, so the subtraction cannot wrap. At the end, and for an empty
        // file at once, the count is 0, which tells the caller that the file is over.
        const std::size_t count = std::min(capacity, open.bytes->size() - open.at);
        std::copy_n(open.bytes->data() + open.at, count, buffer);
        open.at += count;
        return static_cast<std::ptrdiff_t>(count);
    }

    void closeFile(FileHandle file) override { open_.erase(static_cast<std::uintptr_t>(file)); }

    // An empty key is the root of X: itself, which the medium does not list among its folders.
    bool isFolder(const WideString& path) override {
        const std::optional<WideString> key = keyOf(path);
        return key && (key->empty() || medium_.hasFolder(*key));
    }

private:
    static constexpr std::uint32_t kFileNotFound = 2;  // ERROR_FILE_NOT_FOUND
    static constexpr std::uint32_t kPathNotFound = 3;  // ERROR_PATH_NOT_FOUND
    static constexpr std::uint32_t kAccessDenied = 5;  // ERROR_ACCESS_DENIED

    struct Open {
        std::shared_ptr<const std::string> bytes;
        std::size_t at = 0;
        std::unique_ptr<ReadFile> file;
    };

    static std::optional<WideString> keyOf(const WideString& path) { return keyBelow(kRoot, path); }

    const Medium& medium_;
    std::set<WideString> opened_;
    std::map<std::uintptr_t, Open> open_;
    std::uintptr_t last_ = 0;
};

// Pairs two lists of files: by key (the spelling the same first, then in
// other letter case), then what is left by content, each content's gone
// files with its new ones in path order. `unchanged` counts the files that
// are the same at the same path.
std::vector<FileDifference> pairFiles(const std::vector<const Entry*>& before,
                                      const std::vector<const Entry*>& after,
                                      std::size_t& unchanged) {
    std::vector<FileDifference> out;
    // Each key has a list, not one entry, because a case-sensitive file system can hold several
    // names that are one name on Windows.
    std::map<WideString, std::vector<const Entry*>> oldByKey, newByKey;
    for (const Entry* entry : before) oldByKey[entry->key].push_back(entry);
    for (const Entry* entry : after) newByKey[entry->key].push_back(entry);
    std::vector<const Entry*> gone, added;
    const auto compare = [&](const Entry* was, const Entry* is) {
        const bool contentChanged = was->sha256 != is->sha256;
        // The spelling is tested first, so a file that changed both its letter case and its
        // content is one difference, with contentChanged to tell the second part.
        if (was->windows != is->windows)
            out.push_back({FileChange::caseRenamed, was->shown, is->shown, was->sha256, is->sha256,
                           contentChanged});
        else if (contentChanged)
            out.push_back({FileChange::changed, was->shown, is->shown, was->sha256, is->sha256});
        else
            ++unchanged;
    };
    for (auto& [key, olds] : oldByKey) {
        const auto found = newByKey.find(key);
        if (found == newByKey.end()) {
            gone.insert(gone.end(), olds.begin(), olds.end());
            continue;
        }
        std::vector<const Entry*>& news = found->second;
        // The same spelling pairs first.
        for (auto was = olds.begin(); was != olds.end();) {
            const auto is = std::find_if(news.begin(), news.end(), [&](const Entry* e) {
                return e->windows == (*was)->windows;
            });
            if (is == news.end()) {
                ++was;
                continue;
            }
            compare(*was, *is);
            news.erase(is);
            was = olds.erase(was);
        }
        // What is left differs in spelling and is paired by position. Old files beyond the shorter
        // list are gone; new ones stay in `news`, from which the paired ones are erased so that
        // the loop below gathers only unpaired files as added.
        const std::size_t both = std::min(olds.size(), news.size());
        for (std::size_t i = 0; i < both; ++i) compare(olds[i], news[i]);
        gone.insert(gone.end(), olds.begin() + static_cast<std::ptrdiff_t>(both), olds.end());
        news.erase(news.begin(), news.begin() + static_cast<std::ptrdiff_t>(both));
    }
    for (const auto& [key, news] : newByKey) added.insert(added.end(), news.begin(), news.end());

    const auto byPath = [](const Entry* a, const Entry* b) { return a->shown < b->shown; };
    // Both lists were gathered in key order; sorting by path settles which file takes which when
    // several have the same content.
    std::sort(gone.begin(), gone.end(), byPath);
    std::sort(added.begin(), added.end(), byPath);
    // Among new files of the content, a gone one takes first one in its own
    // folder (renamed there), then one of its own name (its folder renamed
    // or moved), then the first in path order.
    const auto folderOf = [](const Entry* e) {
        // Works on the key, so a folder whose name changed only in letter case still counts as the
        // same folder. A file in the root has the empty folder.
        const std::size_t slash = e->key.rfind(u'\\');
        return slash == WideString::npos ? WideString() : e->key.substr(0, slash);
    };
    const auto nameOf = [](const Entry* e) {
        const std::size_t slash = e->key.rfind(u'\\');
        return slash == WideString::npos ? e->key : e->key.substr(slash + 1);
    };
    using Queue = std::deque<const Entry*>;
    // Every added file stands in three queues, by folder, by name and by content, each together
    // with its hash, so a match in any of them is a match of content.
    std::map<std::pair<std::string, WideString>, Queue> byFolder, byName;
    std::unordered_map<std::string, Queue> byContent;
    for (const Entry* entry : added) {
        byFolder[{entry->sha256, folderOf(entry)}].push_back(entry);
        byName[{entry->sha256, nameOf(entry)}].push_back(entry);
        byContent[entry->sha256].push_back(entry);
    }
    std::unordered_set<const Entry*> renamedTo;
    // The first of `queue` not taken yet, taken; nothing when none is left.
    const auto take = [&renamedTo](Queue* queue) -> const Entry* {
        // A file taken through one queue still stands in the other two. The insert into renamedTo
        // fails for it there, and it is dropped and the next one tried, so no new file is used
        // twice.
        while (queue != nullptr && !queue->empty()) {
            const Entry* next = queue->front();
            queue->pop_front();
            if (renamedTo.insert(next).second) return next;
        }
        return nullptr;
    };
    const auto queueIn = [](auto& map, const auto& key) -> Queue* {
        const auto found = map.find(key);
        return found == map.end() ? nullptr : &found->second;
    };
    std::vector<const Entry*> pairedWith(gone.size(), nullptr);
    // Each rule runs over all gone files before the next begins. With a\z and b\y gone and b\z and
    // c\q added, all of one content, b\y takes b\z in its own folder and a\z is left with c\q;
    // file by file, a\z would have taken b\z by name first.
    for (std::size_t i = 0; i < gone.size(); ++i)
        pairedWith[i] = take(queueIn(byFolder, std::pair{gone[i]->sha256, folderOf(gone[i])}));
    for (std::size_t i = 0; i < gone.size(); ++i)
        if (!pairedWith[i])
            pairedWith[i] = take(queueIn(byName, std::pair{gone[i]->sha256, nameOf(gone[i])}));
    // The last rule can write the results as it goes, because nothing is taken after it. Empty
    // files share one hash, so an empty file that is gone pairs with any empty file that was
    // added.
    for (std::size_t i = 0; i < gone.size(); ++i) {
        const Entry* was = gone[i];
        if (!pairedWith[i]) pairedWith[i] = take(queueIn(byContent, was->sha256));
        if (const Entry* is = pairedWith[i])
            out.push_back({FileChange::renamed, was->shown, is->shown, was->sha256, is->sha256});
        else
            out.push_back({FileChange::removed, was->shown, "", was->sha256, ""});
    }
    for (const Entry* is : added)
        if (!renamedTo.contains(is))
            out.push_back({FileChange::added, "", is->shown, "", is->sha256});
    // Sorted by the path in the new medium; a removed file has none and stands at its old path, so
    // it appears among its neighbours.
    std::sort(out.begin(), out.end(), [](const FileDifference& a, const FileDifference& b) {
        const std::string& left = a.newPath.empty() ? a.oldPath : a.newPath;
        const std::string& right = b.newPath.empty() ? b.oldPath : b.newPath;
        return left != right ? left < right : a.oldPath < b.oldPath;
    });
    return out;
}

// Keeps a missing text apart from an empty one, so that the reports can tell "none" from "".
std::optional<std::string> textOf(const std::optional<WideString>& text) {
    if (!text) return std::nullopt;
    return plainForReport(*text);
}

// `files` holds the same files as prediction.files but as entries, whose hashes and keys pairFiles
// needs. They point into the medium that was read.
struct Predicted {
    std::string name;  // as the medium spells it
    LaunchPrediction prediction;
    std::vector<const Entry*> files;  // the manifest and atom files read
};

// One launcher run through the launcher's own stages, as kvinspect --media
// runs each, from the root of drive X:.
Predicted predictOne(const Medium& medium, const WideString& name, MediumReader& reader,
                     inspector::FileLooks& looks) {
    inspector::ExplanationInput input;
    input.launcherDirectory = WideString(kRoot);
    input.launcherFileName = name;
    input.detail = inspector::ExplanationDetail::verdict;
    input.folderNames = &medium.rootFolders();
    input.fileLooks = &looks;
    // Throws away what the previous launcher on this reader left noted, so that `opened` below
    // belongs to this run alone.
    reader.takeOpened();
    const inspector::RunExplanation run = inspector::explainRun(input, reader, nullptr);
    const std::set<WideString> opened = reader.takeOpened();
    const inspector::RunOutcome& outcome = run.outcome;

    Predicted predicted;
    predicted.name = plainForReport(name);
    LaunchPrediction& p = predicted.prediction;
    p.wouldLaunch = outcome.wouldLaunch;
    p.outcomeCode = std::string(outcomeCode(outcome.code));
    // Filled only when the launcher would not start; otherwise it stays empty, which the reports
    // show as none or null.
    if (!outcome.wouldLaunch) p.reason = inspector::codedReason(outcome);
    p.route = outcome.route;
    p.packageFolder = textOf(outcome.packageFolder);
    p.codeName = textOf(outcome.codeName);
    p.requiresCurrentUserCredentials = outcome.requiresCurrentUserCredentials;
    // Stays empty when there is no command or when the installer lies outside X:. It then equals
    // no opened key, since each of those names a file.
    WideString installerKey;
    if (outcome.command) {
        p.installer = plainForReport(outcome.command->installerPath);
        p.arguments = plainForReport(outcome.command->arguments);
        // The argument string begins with "/oem" exactly when it is given;
        // without it, with the space before "/dp".
        p.oem = outcome.command->arguments.starts_with(u"/oem");
        const WideString& path = outcome.command->installerPath;
        // Cuts the drive and the separator after it: X: is 2 units long, so X:\a\setup.exe is cut
        // at 3 and gives a\setup.exe, the form the medium's keys are made from. A path of 3 units
        // or fewer names no file.
        if (path.starts_with(kRoot) && path.size() > kRoot.size() + 1)
            installerKey = nameKey(path.substr(kRoot.size() + 1));
    } else if (outcome.installerExe) {
        p.installer = plainForReport(*outcome.installerExe);
    }
    // What the run read besides the launcher itself and the installer: the
    // manifest and the atom files.
    for (const WideString& key : opened) {
        // The launcher and its installer are left out, so a change in their bytes alone does not
        // list the launcher; such a change still appears among the medium's files.
        if (key == nameKey(name) || key == installerKey) continue;
        if (const Entry* entry = medium.find(key)) {
            predicted.files.push_back(entry);
            p.files.push_back(entry->shown);
        }
    }
    std::sort(p.files.begin(), p.files.end());
    return predicted;
}

// Every launcher of both media predicted, in runs of neighbours (which share
// files: a "-mui" fallback's manifest) that go on side by side, each with
// its own reader and cache of what it saw.
void predictBoth(const Medium& before, const Medium& after, std::map<WideString, Predicted>& was,
                 std::map<WideString, Predicted>& is) {
    // The names from `from` up to but not including `to`, in one medium's list. One thread fills
    // `predicted`, in the same order.
    struct Run {
        const Medium* medium;
        const std::vector<WideString>* names;
        std::size_t from, to;
        std::vector<Predicted> predicted;
    };
    const std::vector<WideString> oldNames =
        inspector::mediaLaunchers(before.rootFiles(), std::nullopt, u"");
    const std::vector<WideString> newNames =
        inspector::mediaLaunchers(after.rootFiles(), std::nullopt, u"");
    std::vector<Run> runs;
    // All runs are made before any thread starts, so the vector no longer moves while they are
    // used. 600 launchers give the runs 0 to 256, 256 to 512 and 512 to 600.
    for (const auto& [medium, names] :
         {std::pair{&before, &oldNames}, std::pair{&after, &newNames}})
        for (std::size_t from = 0; from < names->size(); from += kLaunchersInRun)
            runs.push_back(
                {medium, names, from, std::min(names->size(), from + kLaunchersInRun), {}});
    inParallel(runs.size(), [&runs](std::size_t index) {
        Run& run = runs[index];
        // Reader and cache are made for each run and used by its thread alone. The thread writes
        // only to its own Run and reads the finished Medium, so nothing here needs a lock.
        MediumReader reader(*run.medium);
        inspector::FileLooks looks(reader);
        for (std::size_t i = run.from; i < run.to; ++i)
            run.predicted.push_back(predictOne(*run.medium, (*run.names)[i], reader, looks));
    });
    // Gathered on one thread after all runs are done. Results count from the start of their run:
    // launcher 300 of the run that starts at 256 is predicted[44].
    for (Run& run : runs)
        for (std::size_t i = run.from; i < run.to; ++i)
            (run.medium == &before ? was : is)
                .emplace(nameKey((*run.names)[i]), std::move(run.predicted[i - run.from]));
}

// The names go into the JSON report as they are and are what memberText and memberLabel look up,
// so a new member must be added there and in allPredictionMembers too. The files read are not
// compared here; diffMedia does that with pairFiles.
std::vector<std::string> predictionDifferences(const LaunchPrediction& a,
                                               const LaunchPrediction& b) {
    std::vector<std::string> out;
    const auto differ = [&out](const char* member, bool different) {
        if (different) out.push_back(member);
    };
    differ("wouldLaunch", a.wouldLaunch != b.wouldLaunch);
    differ("outcome", a.outcomeCode != b.outcomeCode);
    differ("reason", a.reason != b.reason);
    differ("route", a.route != b.route);
    differ("packageFolder", a.packageFolder != b.packageFolder);
    differ("installer", a.installer != b.installer);
    differ("arguments", a.arguments != b.arguments);
    differ("codeName", a.codeName != b.codeName);
    differ("oem", a.oem != b.oem);
    differ("requiresCurrentUserCredentials",
           a.requiresCurrentUserCredentials != b.requiresCurrentUserCredentials);
    return out;
}

// For a launcher that only one medium has, where every member counts as different. It must hold
// the same names, in the same order, as predictionDifferences.
const std::vector<std::string>& allPredictionMembers() {
    static const std::vector<std::string> members{
        "wouldLaunch", "outcome",   "reason",   "route", "packageFolder",
        "installer",   "arguments", "codeName", "oem",   "requiresCurrentUserCredentials"};
    return members;
}

fs::path normalFolder(const fs::path& given) {
    fs::path path = fs::absolute(given).lexically_normal();
    // A path such as media/ has an empty last part after normalizing, and its parent is media
    // without the separator. A bare root has no relative part and stays as it is, since there is
    // nothing to cut.
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

}  // namespace

const char* fileChangeName(FileChange change) {
    switch (change) {
        case FileChange::changed:
            return "changed";
        case FileChange::caseRenamed:
            return "case-renamed";
        case FileChange::renamed:
            return "renamed";
        case FileChange::added:
            return "added";
        case FileChange::removed:
            return "removed";
    }
    return "changed";
}

bool MediaDifference::launchTheSame() const {
    // Launchers without any difference are counted but not listed, so an empty list gives true. A
    // listed one may still launch the same, when only the files it read differ.
    return std::all_of(launchers.begin(), launchers.end(),
                       [](const LauncherDifference& l) { return l.launchesTheSame(); });
}

MediaDifference diffMedia(const DiffSide& oldSide, const DiffSide& newSide,
                          const DiffOptions& options) {
    MediaDifference difference;
    // Each medium is read on a thread of its own: opening files is what
    // takes the time, and a process's opens take turns in the system.
    ContentCache cache;
    // Optional so that each thread can build its medium in place. Past inParallel both are set,
    // because a failure on either side is thrown from there.
    std::optional<Medium> before, after;
    inParallel(2, [&](std::size_t i) {
        const DiffSide& side = i == 0 ? oldSide : newSide;
        std::optional<Medium>& medium = i == 0 ? before : after;
        if (side.plan)
            medium.emplace(*side.plan, cache);
        else
            medium.emplace(normalFolder(side.folder), i == 1, cache);
    });
    difference.notFiles = before->notFiles();
    difference.notFiles.insert(difference.notFiles.end(), after->notFiles().begin(),
                               after->notFiles().end());
    difference.oldFiles = before->entries().size();
    difference.newFiles = after->entries().size();
    // Built once the media are complete; the pointers go into each medium's own entries and stay
    // good until this function returns.
    const auto pointers = [](const Medium& medium) {
        std::vector<const Entry*> out;
        out.reserve(medium.entries().size());
        for (const Entry& entry : medium.entries()) out.push_back(&entry);
        return out;
    };
    difference.files = pairFiles(pointers(*before), pointers(*after), difference.unchangedFiles);
    std::sort(difference.notFiles.begin(), difference.notFiles.end(),
              [](const NotAFile& a, const NotAFile& b) {
                  return a.path != b.path ? a.path < b.path : a.inNew < b.inNew;
              });
    // Leaves before any launcher is run. Both reports look at launchersCompared to tell this from
    // a medium without launchers.
    if (options.filesOnly) return difference;

    difference.launchersCompared = true;
    std::map<WideString, Predicted> was, is;
    predictBoth(*before, *after, was, is);
    // The keys of both sides together, so a launcher in both media is handled once, even where its
    // letter case differs, and one in a single medium is not missed.
    std::set<WideString> names;
    for (const auto& [key, p] : was) names.insert(key);
    for (const auto& [key, p] : is) names.insert(key);
    for (const WideString& key : names) {
        const auto a = was.find(key);
        const auto b = is.find(key);
        LauncherDifference launcher;
        if (a != was.end()) launcher.before = a->second.prediction;
        if (b != is.end()) launcher.after = b->second.prediction;
        // The new spelling is preferred; the old medium gives the name only when the launcher is
        // gone from the new one.
        launcher.name = b != is.end() ? b->second.name : a->second.name;
        if (a != was.end() && b != is.end()) {
            if (a->second.name != b->second.name) launcher.oldName = a->second.name;
            launcher.differences =
                predictionDifferences(a->second.prediction, b->second.prediction);
            // pairFiles counts the equal files by reference; the count is not needed for a single
            // launcher.
            std::size_t same = 0;
            launcher.files = pairFiles(a->second.files, b->second.files, same);
        } else {
            launcher.differences = allPredictionMembers();
        }
        // A launcher that behaves the same is still listed when a file it read changed or moved,
        // or when its own name changed in letter case.
        if (launcher.differences.empty() && launcher.files.empty() && launcher.oldName.empty()) {
            ++difference.unchangedLaunchers;
            continue;
        }
        difference.launchers.push_back(std::move(launcher));
    }
    return difference;
}

namespace {

std::string quoted(const std::optional<std::string>& text) {
    return text ? "\"" + *text + "\"" : "none";
}

std::string fileLine(const FileDifference& file) {
    switch (file.change) {
        case FileChange::changed:
            return "changed:  " + file.newPath;
        case FileChange::caseRenamed:
            return "renamed in letter case only: " + file.oldPath + " -> " + file.newPath +
                   (file.contentChanged ? " (its content changed too)" : "");
        case FileChange::renamed:
            return "renamed:  " + file.oldPath + " -> " + file.newPath + " (the same content)";
        case FileChange::added:
            return "added:    " + file.newPath;
        case FileChange::removed:
            return "removed:  " + file.oldPath;
    }
    // Each kind returns inside the switch, so only a value outside the enumeration gets here.
    return {};
}

std::string yesNo(bool value) { return value ? "yes" : "no"; }

std::string memberText(const LaunchPrediction& p, const std::string& member) {
    if (member == "wouldLaunch") return yesNo(p.wouldLaunch);
    if (member == "outcome") return p.outcomeCode;
    if (member == "reason") return p.reason.empty() ? "none" : p.reason;
    if (member == "route") return quoted(p.route);
    if (member == "packageFolder") return quoted(p.packageFolder);
    if (member == "installer") return quoted(p.installer);
    if (member == "arguments") return quoted(p.arguments);
    if (member == "codeName") return quoted(p.codeName);
    if (member == "oem") return p.oem ? yesNo(*p.oem) : "unknown";
    // The last member has no test of its own, so a name not handled above would be shown as if it
    // were about credentials. memberLabel ends in the same way.
    return p.requiresCurrentUserCredentials ? "asked for" : "not asked for";
}

const char* memberLabel(const std::string& member) {
    if (member == "wouldLaunch") return "would launch";
    if (member == "outcome") return "outcome";
    if (member == "reason") return "reason";
    if (member == "route") return "route";
    if (member == "packageFolder") return "package folder";
    if (member == "installer") return "installer";
    if (member == "arguments") return "arguments";
    if (member == "codeName") return "dp";
    if (member == "oem") return "oem";
    return "the current user's credentials";
}

std::string predictionSummary(const LaunchPrediction& p) {
    // The reason is filled in exactly for launchers that would not start, so each kind of sentence
    // uses only members that are set for it.
    if (!p.wouldLaunch) return "would end with 1: " + p.reason;
    return "would start " + quoted(p.installer) + " with " + quoted(p.arguments) + ", route " +
           quoted(p.route) +
           (p.requiresCurrentUserCredentials ? ", with the current user's credentials" : "");
}

std::string count(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// With `quiet` only the closing sentence is written; the counts it needs are worked out either
// way.
std::string diffText(const MediaDifference& d, bool quiet) {
    std::string out;
    const auto line = [&out](const std::string& text) { out += text + "\n"; };
    std::map<FileChange, std::size_t> byChange;
    for (const FileDifference& file : d.files) ++byChange[file.change];
    if (!quiet) {
        line("Old: " + d.oldMedium);
        line("New: " + d.newMedium);
        // Asking byChange for a kind that did not occur adds it with 0, so every count can be
        // written without a test.
        line("Files: " + std::to_string(d.oldFiles) + " old, " + std::to_string(d.newFiles) +
             " new; " + std::to_string(d.unchangedFiles) + " unchanged, " +
             std::to_string(byChange[FileChange::changed]) + " changed, " +
             std::to_string(byChange[FileChange::renamed]) + " renamed, " +
             std::to_string(byChange[FileChange::caseRenamed]) + " renamed in letter case only, " +
             std::to_string(byChange[FileChange::added]) + " added, " +
             std::to_string(byChange[FileChange::removed]) + " removed");
        for (const FileDifference& file : d.files) line("  " + fileLine(file));
        for (const NotAFile& entry : d.notFiles)
            line(std::string("  not a file (not followed) in ") + (entry.inNew ? "new" : "old") +
                 ": " + entry.path + " (" + entry.what + ")");
    }
    if (!d.launchersCompared) {
        line(d.files.empty() ? "The media hold the same files." : "The media's files differ.");
        return out;
    }
    std::size_t differ = 0;
    // Adds 1 for each launcher that launches differently. Of 10 launchers with 3 listed and 1 of
    // those different, the lines below give 7 unchanged, 2 the same with other files and 1
    // different, and the last sentence says 1 of 10.
    for (const LauncherDifference& l : d.launchers) differ += !l.launchesTheSame();
    if (!quiet) {
        line("Launchers: " + std::to_string(d.unchangedLaunchers) + " unchanged, " +
             std::to_string(d.launchers.size() - differ) + " launch the same with other files, " +
             std::to_string(differ) + " launch differently");
        for (const LauncherDifference& l : d.launchers) {
            // A launcher's name comes from at least one side, so when one prediction is missing
            // the other is there. Both tests must come before the lines that read the two
            // together.
            if (!l.before) {
                line("  " + l.name + ": added; " + predictionSummary(*l.after));
                continue;
            }
            if (!l.after) {
                line("  " + l.name + ": removed; " + predictionSummary(*l.before));
                continue;
            }
            line("  " + l.name + (l.oldName.empty() ? "" : " (was " + l.oldName + ")") +
                 (l.launchesTheSame() ? ": launches the same" : ": launches differently"));
            for (const std::string& member : l.differences)
                line(std::string("    ") + memberLabel(member) + ": " +
                     memberText(*l.before, member) + " -> " + memberText(*l.after, member));
            for (const FileDifference& file : l.files) line("    " + fileLine(file));
        }
    }
    const std::size_t total = d.unchangedLaunchers + d.launchers.size();
    line(differ == 0 ? "The media launch the same: " + count(total, "launcher", "launchers") +
                           (d.files.empty()
                                ? "; the files are the same."
                                : "; " + count(d.files.size(), "file differs.", "files differ."))
                     : "The media launch differently: " + std::to_string(differ) + " of " +
                           count(total, "launcher", "launchers") + ".");
    return out;
}

namespace {

Json nullableText(const std::optional<std::string>& text) {
    // Both branches are made Json so that the conditional has one type; a missing text becomes
    // null and an empty one stays "".
    return text ? Json(*text) : Json(nullptr);
}

// An empty path or hash marks the side where the file does not exist and becomes null.
// contentChanged compares the hashes, so it is true for an added or removed file, whose other hash
// is empty, and false for a renamed one.
Json fileJson(const FileDifference& file) {
    Json out{{"change", fileChangeName(file.change)},
             {"oldPath", file.oldPath.empty() ? Json(nullptr) : Json(file.oldPath)},
             {"newPath", file.newPath.empty() ? Json(nullptr) : Json(file.newPath)},
             {"oldSha256", file.oldSha256.empty() ? Json(nullptr) : Json(file.oldSha256)},
             {"newSha256", file.newSha256.empty() ? Json(nullptr) : Json(file.newSha256)},
             {"contentChanged", file.oldSha256 != file.newSha256}};
    return out;
}

Json predictionJson(const std::optional<LaunchPrediction>& p) {
    if (!p) return nullptr;
    return {{"wouldLaunch", p->wouldLaunch},
            {"outcome", p->outcomeCode},
            {"reason", p->reason.empty() ? Json(nullptr) : Json(p->reason)},
            {"route", nullableText(p->route)},
            {"packageFolder", nullableText(p->packageFolder)},
            {"installer", nullableText(p->installer)},
            {"arguments", nullableText(p->arguments)},
            {"codeName", nullableText(p->codeName)},
            {"oem", p->oem ? Json(*p->oem) : Json(nullptr)},
            {"requiresCurrentUserCredentials", p->requiresCurrentUserCredentials},
            {"files", p->files}};
}

}  // namespace

std::string diffJson(const MediaDifference& d) {
    Json files = Json::array();
    for (const FileDifference& file : d.files) files.push_back(fileJson(file));
    Json notFiles = Json::array();
    for (const NotAFile& entry : d.notFiles)
        notFiles.push_back(
            {{"side", entry.inNew ? "new" : "old"}, {"path", entry.path}, {"kind", entry.what}});
    // Json is the ordered kind, so the members come out in the order written here.
    Json report{{"schemaVersion", kDiffSchemaVersion},
                {"kvmediaVersion", LAUNCHER_VERSION_TEXT},
                {"command", "diff"},
                {"old", d.oldMedium},
                {"new", d.newMedium},
                {"launchTheSame", d.launchTheSame()},
                {"filesTheSame", d.files.empty()},
                {"files",
                 {{"oldCount", d.oldFiles},
                  {"newCount", d.newFiles},
                  {"unchanged", d.unchangedFiles},
                  {"differences", std::move(files)},
                  {"notFiles", std::move(notFiles)}}}};
    if (!d.launchersCompared) {
        // Null says that the launchers were not compared; an object with an empty list says that
        // they were and none differed.
        report["launchers"] = nullptr;
    } else {
        Json list = Json::array();
        for (const LauncherDifference& l : d.launchers) {
            Json launcherFiles = Json::array();
            for (const FileDifference& file : l.files) launcherFiles.push_back(fileJson(file));
            // `change` tests for a missing side first, then parts the launchers that differ only
            // in files or spelling ("files") from those that launch differently ("launch").
            list.push_back({{"name", l.name},
                            {"oldName", l.oldName.empty() ? Json(nullptr) : Json(l.oldName)},
                            {"change", !l.before             ? "added"
                                       : !l.after            ? "removed"
                                       : l.launchesTheSame() ? "files"
                                                             : "launch"},
                            {"differences", l.differences},
                            {"old", predictionJson(l.before)},
                            {"new", predictionJson(l.after)},
                            {"files", std::move(launcherFiles)}});
        }
        report["launchers"] = {{"unchanged", d.unchangedLaunchers},
                               {"differences", std::move(list)}};
    }
    // Indented by two spaces, with characters outside ASCII written as they are. The replace
    // handler puts U+FFFD for bytes that are not UTF-8, where the default would throw and lose the
    // whole report over one odd name.
    return report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace launcher::kvmedia
