#include "kvmedia/medium.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "inspector/media.h"
#include "inspector/report.h"
#include "inspector/run_explanation.h"
#include "kvmedia/description_json.h"
#include "kvmedia/launch_oracle.h"
#include "kvmedia/safe_files.h"
#include "kvmedia/sources.h"
#include "kvmedia/windows_names.h"
#include "manifest/package_manifest.h"
#include "platform/ascii_case.h"
#include "platform/file_reader.h"
#include "platform/report_text.h"
#include "platform/sha256.h"
#include "platform/utf8.h"
#include "run/run_stage.h"

namespace launcher::kvmedia {
namespace {

// The path of `relative` ("\" between parts) below `root`.
fs::path pathBelow(const fs::path& root, const WideString& relative) {
    fs::path path = root;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(relative.find(u'\\', start), relative.size());
        path /= fs::path(relative.substr(start, end - start));
        if (end == relative.size()) return path;
        start = end + 1;
    }
}

std::string pathText(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

struct Failed {
    std::string message;
};

[[noreturn]] void fail(std::string message) { throw Failed{std::move(message)}; }

std::string errorSuffix(const std::string& why) { return why.empty() ? "" : " (" + why + ")"; }

constexpr char kOwnerRecordName[] = ".kvmedia-owner";
constexpr char kOwnerRecordTitle[] = "kvmedia staging folder";

// The owner record a build keeps in its staging folder while it runs: the
// process that made the folder, and the folder's own identity, so that a
// record copied into another folder names none.
std::string ownerRecord(const ProcessStamp& owner, const FileIdentity& folder) {
    return std::string(kOwnerRecordTitle) + "\nprocess " + std::to_string(owner.id) + "\nstart " +
           owner.start + "\nfolder " + std::to_string(folder.volume) + " " +
           std::to_string(folder.file) + "\n";
}

// Whether `folder` is the staging folder of a build that has ended without
// removing it: a folder (not a link) holding its owner record, which names
// this very folder and a process that surely is not running (its ID is
// given in `ownerId`).
bool abandonedStaging(const fs::path& folder, std::uint64_t& ownerId) {
    const std::optional<FileIdentity> identity = identityOf(folder);
    if (!identity || entryKind(folder) != EntryKind::folder) return false;
    std::string why;
    std::optional<ReadFile> record = ReadFile::open(folder / kOwnerRecordName, why);
    if (!record || record->size() > 1024) return false;
    std::string text(static_cast<std::size_t>(record->size()) + 1, '\0');
    const std::ptrdiff_t got = record->read(text.data(), text.size());
    if (got < 0) return false;
    text.resize(static_cast<std::size_t>(got));
    std::istringstream lines(text);
    std::string title, processWord, startWord, start, folderWord;
    ProcessStamp owner;
    FileIdentity named;
    if (!std::getline(lines, title) || title != kOwnerRecordTitle) return false;
    if (!(lines >> processWord >> owner.id >> startWord >> start >> folderWord >> named.volume >>
          named.file) ||
        processWord != "process" || startWord != "start" || folderWord != "folder")
        return false;
    owner.start = start;
    if (named != *identity || ownerRecord(owner, named) != text) return false;
    ownerId = owner.id;
    return !processMayRun(owner);
}

// The checks of --out made before anything is written: what must not be
// there, and how long the paths below it grow.
std::string outRefusal(const fs::path& out, const fs::path& outGiven, const MediumPlan& plan) {
    std::error_code error;
    const EntryKind kind = entryKind(out);
    if (kind == EntryKind::link)
        return "--out " + pathText(out) +
               " is a symbolic link; name a new folder (kvmedia never builds through a link).";
    if (kind != EntryKind::missing && !(kind == EntryKind::folder && folderIsEmpty(out)))
        return "--out " + pathText(out) + " already exists and is not an empty folder.";
    // Every folder above it is a folder, reached through no link that the
    // build would have to make; a missing one is made.
    for (fs::path above = out.parent_path(); !above.empty(); above = above.parent_path()) {
        // A link above is the user's: followed, it must lead to a folder.
        const EntryKind at = entryKind(above);
        if (at != EntryKind::missing && at != EntryKind::folder &&
            !(at == EntryKind::link && fs::is_directory(fs::status(above, error))))
            return "--out " + pathText(outGiven) + " lies below " + pathText(above) +
                   ", which is not a folder.";
        if (at != EntryKind::missing || above == above.parent_path()) break;
    }
    // The staging folder's name, and the longest path below it.
    fs::path staging(".");
    staging += out.filename();
    staging += ".kvmedia-staging-999";
    std::size_t longest = std::string(kChecksumFile).size();
    for (const MediumFile& file : plan.files)
        longest = std::max(longest, fs::path(std::u16string(file.path)).native().size());
#ifdef _WIN32
    constexpr std::size_t kLongestName = 255, kLongestPath = 32767 - 8;  // "\\?\" and the end
#else
    constexpr std::size_t kLongestName = 255, kLongestPath = 4095;
#endif
    if (staging.native().size() > kLongestName)
        return "--out " + pathText(outGiven) + " has a last name too long for the staging " +
               "folder kvmedia builds beside it (" +
               std::to_string(out.filename().native().size()) + " characters; at most " +
               std::to_string(kLongestName - 24) + ").";
    for (const fs::path& part : out)
        if (part.native().size() > kLongestName)
            return "--out " + pathText(outGiven) + " has a name longer than " +
                   std::to_string(kLongestName) + " characters, which no folder can have.";
    if (systemPath(out.parent_path() / staging).native().size() + 1 + longest > kLongestPath)
        return "--out " + pathText(outGiven) + " is too long a path for the medium's files " +
               "below it (at most " + std::to_string(kLongestPath) + " characters in all).";
    return {};
}

// The staging folder, beside --out: made new, never one that is there
// already, with the owner record in it. A staging folder a build that has
// ended left behind is removed first, and said so in `notes`.
fs::path makeStaging(const fs::path& out, Ledger& ledger, std::vector<std::string>& notes) {
    const fs::path parent = out.parent_path();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // Built from the system's own form of the name, which need not be
        // valid text.
        fs::path name(".");
        name += out.filename();
        name += ".kvmedia-staging-" + std::to_string(attempt);
        const fs::path candidate = parent / name;
        std::string why;
        bool existed = false;
        bool made = ledger.makeFolder(candidate, why, &existed);
        std::uint64_t owner = 0;
        if (!made && existed && abandonedStaging(candidate, owner)) {
            if (!removeTreeNoFollow(candidate)) continue;
            notes.push_back("removed " + pathText(candidate) +
                            ", the staging folder of an earlier build (process " +
                            std::to_string(owner) + ") that ended without removing it.");
            made = ledger.makeFolder(candidate, why, &existed);
        }
        if (made) {
            const std::optional<FileIdentity> identity = identityOf(candidate);
            std::optional<WriteFile> record;
            const std::string text = identity ? ownerRecord(currentProcess(), *identity) : "";
            if (identity) record = ledger.makeFile(candidate / kOwnerRecordName, why);
            if (!record || !record->write(text.data(), text.size()) || !record->close())
                fail("could not write the owner record of the staging folder " +
                     pathText(candidate) + errorSuffix(why) + ".");
            return candidate;
        }
        if (!existed)
            fail("could not make a staging folder beside " + pathText(out) + errorSuffix(why) +
                 ".");
    }
    fail("could not make a staging folder beside " + pathText(out) +
         ": 1000 of them are there already.");
}

// Makes every missing folder above `folder`, one at a time, each noted.
void makeFoldersAbove(const fs::path& folder, Ledger& ledger) {
    std::vector<fs::path> missing;
    for (fs::path at = folder; !at.empty() && entryKind(at) == EntryKind::missing;
         at = at.parent_path()) {
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
        std::string why;
        bool existed = false;
        // One made meanwhile by another program serves as well.
        if (!ledger.makeFolder(*at, why, &existed) &&
            !(existed && entryKind(*at) == EntryKind::folder))
            fail("could not make the folder " + pathText(*at) + errorSuffix(why) + ".");
    }
}

// How a file of the medium is named in messages: by its path in the medium,
// never by where the medium is being built.
std::string inMedium(const WideString& path) { return quotedForReport(path); }

constexpr std::size_t kCopyBlock = 1 << 18;

void checkInterrupted(MediaHost& host) {
    if (host.interrupted()) fail("the build was interrupted; nothing was left.");
}

// A source that several files of the medium copy (the launcher, under every
// launcher name; one installer for many packages): its bytes as the first
// copy read them, and their SHA-256. A later copy that reads the same bytes
// again takes the digest instead of hashing them again.
struct KnownSource {
    std::string bytes;
    std::string sha256;
};

class KnownSources {
public:
    // Sources smaller than this, copied more than once, are kept, up to
    // kKeptInAll bytes in all.
    static constexpr std::uintmax_t kLargestKept = 4 << 20;
    static constexpr std::uintmax_t kKeptInAll = 32 << 20;

    explicit KnownSources(const MediumPlan& plan) {
        std::map<fs::path, int> uses;
        for (const MediumFile& file : plan.files)
            if (file.source) ++uses[*file.source];
        for (const auto& [source, count] : uses)
            if (count > 1) wanted_.insert(source);
    }

    const KnownSource* find(const fs::path& source) const {
        const auto found = known_.find(source);
        return found == known_.end() ? nullptr : &found->second;
    }
    bool worthKeeping(const fs::path& source, std::uintmax_t size) const {
        return wanted_.contains(source) && size <= kLargestKept && kept_ + size <= kKeptInAll;
    }
    void keep(const fs::path& source, KnownSource known) {
        kept_ += known.bytes.size();
        known_.emplace(source, std::move(known));
    }

private:
    std::set<fs::path> wanted_;
    std::map<fs::path, KnownSource> known_;
    std::uintmax_t kept_ = 0;
};

// Writes `file` to `target`: its bytes, or its source streamed in blocks of
// kCopyBlock and hashed on the way, every read and write checked. The copy is
// then read back and compared with what was written (the bytes, or the
// source read again), block by block, and its size with the source's size
// before the copy: a source that cannot be read to its end, changes or grows
// while it is copied, or a copy cut short by the disk, fails the build.
// Returns the copy's SHA-256.
std::string writeFile(const MediumFile& file, const fs::path& target, MediaHost& host,
                      KnownSources& sources, std::vector<char>& buffer, std::vector<char>& other,
                      Ledger& ledger, const std::map<fs::path, FileIdentity>& identities) {
    const std::string name = inMedium(file.path);
    std::string why;
    std::optional<WriteFile> out = ledger.makeFile(target, why);
    if (!out) fail("could not write " + name + " into the medium" + errorSuffix(why) + ".");
    bool writtenWhole = true;
    std::string sha256;
    std::uintmax_t size = 0;
    std::optional<ReadFile> in;
    // The bytes the copy must hold, when they are in memory.
    const std::string* written = file.bytes ? &*file.bytes : nullptr;
    std::optional<KnownSource> kept;
    if (file.bytes) {
        size = file.bytes->size();
        sha256 = sha256Hex(*file.bytes);
        writtenWhole = out->write(file.bytes->data(), file.bytes->size());
    } else {
        const std::string source = pathText(*file.source);
        // The file checked when the description was read, through no link.
        in = openPlannedSource(identities, *file.source, why);
        if (!in) fail("could not read " + source + ", the source of " + name + ": it " + why + ".");
        size = in->size();
        const KnownSource* known = sources.find(*file.source);
        // Whether every byte read so far is the known one.
        bool same = known != nullptr && known->bytes.size() == size;
        if (!known && sources.worthKeeping(*file.source, size)) kept.emplace();
        Sha256 hash;
        std::uintmax_t copied = 0;
        for (;;) {
            checkInterrupted(host);
            const std::ptrdiff_t got = in->read(buffer.data(), buffer.size());
            if (got < 0) fail("could not read " + source + ", the source of " + name + ".");
            if (got == 0) break;
            const auto block = static_cast<std::size_t>(got);
            // A file that gives more than its size (a growing file, or one of
            // the system's that never ends) is not copied on.
            if (copied + block > size)
                fail(source + ", the source of " + name + ", grew while it was copied (" +
                     std::to_string(size) + " bytes before).");
            if (same &&
                !std::equal(buffer.data(), buffer.data() + block, known->bytes.data() + copied)) {
                same = false;
                hash.update(std::string_view(known->bytes).substr(0, copied));
            }
            if (!same) hash.update(reinterpret_cast<const unsigned char*>(buffer.data()), block);
            if (kept) kept->bytes.append(buffer.data(), block);
            copied += block;
            if (!out->write(buffer.data(), block)) {
                writtenWhole = false;
                break;
            }
        }
        if (writtenWhole && copied != size)
            fail("could read only " + std::to_string(copied) + " of the " + std::to_string(size) +
                 " bytes of " + source + ", the source of " + name + ".");
        sha256 = same ? known->sha256 : hash.hexDigest();
        if (same) written = &known->bytes;
        if (kept) {
            kept->sha256 = sha256;
            written = &kept->bytes;
        }
    }
    const FileIdentity made = out->identity();
    if (!out->close() || !writtenWhole)
        fail("could not write " + name + " into the medium (the disk may be full).");

    // The copy as it is on the disk, against what was written.
    std::optional<ReadFile> copy = ReadFile::open(target, why);
    if (!copy || copy->identity() != made)
        fail("could not read back " + name + " from the medium" +
             (copy ? " (another program replaced it)" : errorSuffix(why)) + ".");
    if (copy->size() != size)
        fail("the copy of " + name + " in the medium does not have its source's " +
             std::to_string(size) + " bytes.");
    if (!written && !in->rewind()) fail("could not read " + pathText(*file.source) + " again.");
    for (std::uintmax_t at = 0;;) {
        checkInterrupted(host);
        const std::ptrdiff_t got = copy->read(buffer.data(), buffer.size());
        std::ptrdiff_t wanted;
        if (written) {
            wanted = static_cast<std::ptrdiff_t>(
                std::min<std::uintmax_t>(buffer.size(), size - std::min(at, size)));
            std::copy_n(written->data() + at, wanted, other.data());
        } else {
            wanted = in->read(other.data(), other.size());
        }
        if (got < 0 || wanted < 0 || got != wanted ||
            !std::equal(buffer.data(), buffer.data() + got, other.data()))
            fail("the copy of " + name + " in the medium does not hold its source's bytes" +
                 (file.source ? " (" + pathText(*file.source) + " changed while it was copied)"
                              : std::string()) +
                 ".");
        if (got == 0) break;
        at += static_cast<std::uintmax_t>(got);
    }
    if (kept) sources.keep(*file.source, std::move(*kept));
    return sha256;
}

std::vector<BuiltFile> layOut(const MediumPlan& plan, const fs::path& root, MediaHost& host,
                              Ledger& ledger) {
    std::vector<BuiltFile> files;
    files.reserve(plan.files.size());
    std::vector<char> buffer(kCopyBlock), other(kCopyBlock);
    KnownSources sources(plan);
    std::set<fs::path> folders;
    for (const MediumFile& file : plan.files) {
        const fs::path target = pathBelow(root, file.path);
        // Each folder below the root made here, new.
        fs::path folder = root;
        for (const fs::path& part : target.parent_path().lexically_relative(root)) {
            if (part == ".") continue;
            folder /= part;
            if (!folders.insert(folder).second) continue;
            std::string why;
            if (!ledger.makeFolder(folder, why))
                fail("could not make the folder of " + inMedium(file.path) + " in the medium" +
                     errorSuffix(why) + ".");
        }
        // Only the bytes are copied, not the source's permissions, times or
        // other streams.
        files.push_back({slashPath(file.path), writeFile(file, target, host, sources, buffer, other,
                                                         ledger, plan.sourceIdentities)});
        host.fileLaidOut(files.size(), plan.files.size());
    }
    std::sort(files.begin(), files.end(),
              [](const BuiltFile& a, const BuiltFile& b) { return a.path < b.path; });
    return files;
}

// Every entry below `root` (paths relative to it, folders before what is in
// them), no link followed; `fail`s when a folder cannot be listed.
std::vector<std::pair<fs::path, EntryKind>> walkBelow(const fs::path& root, const char* what) {
    std::vector<std::pair<fs::path, EntryKind>> found;
    std::vector<fs::path> folders{fs::path()};
    while (!folders.empty()) {
        const fs::path folder = std::move(folders.back());
        folders.pop_back();
        std::string why;
        const auto entries = listFolder(folder.empty() ? root : root / folder, why);
        if (!entries)
            fail(std::string("could not list the built medium") + what + " (" + why + ").");
        for (const FolderEntry& entry : *entries) {
            const fs::path path = folder.empty() ? entry.name : folder / entry.name;
            found.emplace_back(path, entry.kind);
            if (entry.kind == EntryKind::folder) folders.push_back(path);
        }
    }
    return found;
}

// The built medium as the launcher would read it from the root of a drive
// (X:\): its paths are as long as they will be there, and its messages name
// the medium's own paths. Names are looked up as Windows does, ignoring
// letter case by its upper-case table, in an index of the medium made once.
class MediumAtDriveRoot final : public FileReader {
public:
    static constexpr std::u16string_view kRoot = u"X:";

    explicit MediumAtDriveRoot(const fs::path& root) {
        for (const auto& [below, kind] : walkBelow(root, "")) {
            WideString relative;
            for (const fs::path& part : below)
                relative += (relative.empty() ? u"" : u"\\") + part.u16string();
            if (kind == EntryKind::folder)
                folders_.insert(nameKey(relative));
            else
                files_.emplace(nameKey(relative), root / below);
        }
    }

    FileHandle openFileForReading(const WideString& path, FileOpenError& error) override {
        const std::optional<WideString> key = keyOf(path);
        const auto found = key ? files_.find(*key) : files_.end();
        if (found == files_.end()) {
            const bool folder = key && folders_.contains(*key);
            const std::size_t slash = key ? key->rfind(u'\\') : WideString::npos;
            const bool parent =
                key && (slash == WideString::npos || folders_.contains(key->substr(0, slash)));
            error.code = folder ? kAccessDenied : parent ? kFileNotFound : kPathNotFound;
            return FileHandle::none;
        }
        std::string why;
        std::optional<ReadFile> file = ReadFile::open(found->second, why);
        if (!file) {
            error.code = kAccessDenied;
            return FileHandle::none;
        }
        open_.push_back(std::make_unique<ReadFile>(std::move(*file)));
        return static_cast<FileHandle>(open_.size());
    }

    bool isFolder(const WideString& path) override {
        const std::optional<WideString> key = keyOf(path);
        return key && (key->empty() || folders_.contains(*key));
    }

    std::ptrdiff_t readFile(FileHandle file, unsigned char* buffer, std::size_t capacity) override {
        ReadFile* in = streamOf(file);
        if (in == nullptr) return -1;
        return in->read(buffer, capacity);
    }

    void closeFile(FileHandle file) override {
        if (streamOf(file) != nullptr) open_[static_cast<std::size_t>(file) - 1].reset();
        while (!open_.empty() && !open_.back()) open_.pop_back();
    }

    // The names at the medium's root.
    std::vector<WideString> rootFiles, rootFolders;

    void listRoot(const fs::path& root) {
        std::string why;
        const auto entries = listFolder(root, why);
        if (!entries) fail("could not list the built medium (" + why + ").");
        for (const FolderEntry& entry : *entries)
            (entry.kind == EntryKind::folder ? rootFolders : rootFiles)
                .push_back(entry.name.u16string());
    }

private:
    static constexpr std::uint32_t kFileNotFound = 2;  // ERROR_FILE_NOT_FOUND
    static constexpr std::uint32_t kPathNotFound = 3;  // ERROR_PATH_NOT_FOUND
    static constexpr std::uint32_t kAccessDenied = 5;  // ERROR_ACCESS_DENIED: a folder

    static std::optional<WideString> keyOf(const WideString& path) { return keyBelow(kRoot, path); }

    ReadFile* streamOf(FileHandle file) {
        const auto index = static_cast<std::size_t>(file);
        if (index == 0 || index > open_.size()) return nullptr;
        return open_[index - 1].get();
    }

    std::unordered_map<WideString, fs::path> files_;
    std::unordered_set<WideString> folders_;
    std::vector<std::unique_ptr<ReadFile>> open_;
};

// Every launcher on the disk of the staged medium, run through the
// launcher's own stages as it would run from the root of a drive, must be a
// planned one, open its package, start the described installer with exactly
// the described arguments, ask for the current user's credentials exactly
// when its atoms do, and give no warning; every package folder on the disk
// must be opened by one. One launcher's report is held at a time. The
// launches as the check found them: whether the credentials are asked for,
// a copied atom file included.
std::vector<ExpectedLaunch> checkLaunchers(const MediumPlan& plan, FileReader& medium,
                                           const std::vector<WideString>& rootFiles,
                                           std::vector<WideString> rootFolders, MediaHost* host) {
    // Its paths are the medium's own, as at the root of drive X:.
    const std::string found = "the check of the built medium found ";
    std::unordered_map<WideString, const ExpectedLaunch*> planned;
    for (const ExpectedLaunch& launch : plan.launches)
        planned.emplace(nameKey(launch.launcherName), &launch);
    const std::vector<WideString> onDisk = inspector::mediaLaunchers(rootFiles, std::nullopt, u"");
    for (const WideString& name : onDisk)
        if (!planned.contains(nameKey(name)))
            fail(found + quotedForReport(name) +
                 ", named like a launcher, which no package of the description stands for.");
    if (onDisk.size() != plan.launches.size())
        fail(found + std::to_string(onDisk.size()) + " launchers, not the " +
             std::to_string(plan.launches.size()) + " planned.");

    std::unordered_set<WideString> opened;
    std::vector<ExpectedLaunch> checked;
    for (const ExpectedLaunch& expected : plan.launches) {
        if (host) checkInterrupted(*host);
        // Started without arguments, then with each command line declared.
        std::vector<const ExpectedInvocation*> runs{nullptr};
        for (const ExpectedInvocation& invocation : expected.invocations)
            if (!invocation.commandLine.empty()) runs.push_back(&invocation);
        bool credentials = false;
        for (const ExpectedInvocation* invocation : runs) {
            inspector::ExplanationInput input;
            input.launcherDirectory = WideString(MediumAtDriveRoot::kRoot);
            input.launcherFileName = expected.launcherName;
            std::string name = quotedForReport(expected.launcherName);
            if (invocation) {
                input.arguments = splitArguments(invocation->commandLine);
                input.commandLine = u"\"" + input.launcherDirectory + u"\\" +
                                    expected.launcherName + u"\" " + invocation->commandLine;
                name += " started with " + quotedForReport(invocation->commandLine) + " (" +
                        invocation->field + ")";
            }
            const inspector::RunExplanation run = inspector::explainRun(input, medium, nullptr);
            if (!run.outcome.wouldLaunch)
                fail(found + "that " + name + " would end with 1: " + run.outcome.reason);
            for (const inspector::Warning* warning : run.warnings())
                fail(found + "a warning for " + name + " about " + warning->file + " (" +
                     std::string(inspector::warningKindKey(warning->kind)) +
                     "): " + warning->message());
            // Past the atoms a report lists, its warnings are only counted.
            for (const inspector::StageSection& section : run.sections)
                for (const std::string& counted : section.countedLines())
                    fail(found + "a warning for " + name + ": " + counted + ".");
            const std::optional<InstallerCommand>& command = run.outcome.command;
            const WideString installer = command ? command->installerPath : WideString();
            const WideString arguments = command ? command->arguments : WideString();
            const WideString wantedInstaller =
                WideString(MediumAtDriveRoot::kRoot) + u"\\" + expected.installer;
            const WideString& wanted = invocation ? invocation->arguments : expected.arguments;
            if (installer != wantedInstaller || arguments != wanted)
                fail(found + "that " + name + " would start " + quotedForReport(installer) +
                     " with " + quotedForReport(arguments) + ", not " +
                     quotedForReport(wantedInstaller) + " with " + quotedForReport(wanted) + ".");
            const bool asks = run.outcome.requiresCurrentUserCredentials;
            if (invocation) {
                if (asks != credentials)
                    fail(found + "that " + name + (asks ? " would" : " would not") +
                         " ask for the current user's credentials, unlike without arguments.");
                continue;
            }
            credentials = asks;
            if (expected.credentialsRequired && !credentials)
                fail(found + "that " + name + " would not ask for the current user's credentials.");
            // Only an atom file copied from a source may ask for them unplanned.
            if (!expected.credentialsRequired && credentials && !expected.atomsCopied)
                fail(found + "that " + name +
                     " would ask for the current user's credentials, which no atom file of its "
                     "package asks for.");
            if (run.outcome.packageFolder) opened.insert(nameKey(*run.outcome.packageFolder));
        }
        checked.push_back(expected);
        checked.back().credentialsRequired = credentials;
    }
    std::sort(rootFolders.begin(), rootFolders.end());
    for (const WideString& folder : rootFolders)
        if (startsWithIgnoringAsciiCase(folder, kPackageDirectoryPrefix) &&
            !opened.contains(nameKey(folder)))
            fail(found + "the package folder " + quotedForReport(folder) +
                 ", which no launcher opens.");
    return checked;
}

// The medium a plan stands for, as the launcher's stages read it, without
// writing it: each file from its bytes or its source, found by its path below
// `root` as Windows finds it (ignoring the case of A to Z).
class PlannedFiles final : public FileReader {
public:
    PlannedFiles(const MediumPlan& plan, const WideString& root)
        : root_(root), identities_(plan.sourceIdentities) {
        for (const MediumFile& file : plan.files) files_.emplace(key(file.path), &file);
    }

    FileHandle openFileForReading(const WideString& path, FileOpenError& error) override {
        const MediumFile* file = find(path);
        if (file == nullptr) {
            error.code = kFileNotFound;
            return FileHandle::none;
        }
        Open open;
        if (file->bytes) {
            open.bytes = &*file->bytes;
        } else {
            std::string why;
            std::optional<ReadFile> source = openPlannedSource(identities_, *file->source, why);
            if (!source) {
                error.code = kAccessDenied;
                return FileHandle::none;
            }
            open.source = std::make_unique<ReadFile>(std::move(*source));
        }
        open_[++last_] = std::move(open);
        error.code = 0;
        return static_cast<FileHandle>(last_);
    }

    std::ptrdiff_t readFile(FileHandle file, unsigned char* buffer, std::size_t capacity) override {
        const auto found = open_.find(static_cast<std::uintptr_t>(file));
        if (found == open_.end()) return -1;
        Open& open = found->second;
        if (open.bytes) {
            const std::size_t count = std::min(capacity, open.bytes->size() - open.at);
            std::copy_n(open.bytes->data() + open.at, count, buffer);
            open.at += count;
            return static_cast<std::ptrdiff_t>(count);
        }
        return open.source->read(buffer, capacity);
    }

    void closeFile(FileHandle file) override { open_.erase(static_cast<std::uintptr_t>(file)); }

    // A folder of the plan: the path of some planned file goes on below it.
    bool isFolder(const WideString& path) override {
        if (path.size() <= root_.size() + 1 || !path.starts_with(root_) ||
            path[root_.size()] != u'\\')
            return false;
        const WideString folder = key(std::u16string_view(path).substr(root_.size() + 1)) + u'\\';
        const auto next = files_.lower_bound(folder);
        return next != files_.end() && next->first.starts_with(folder);
    }

private:
    static constexpr std::uint32_t kFileNotFound = 2, kAccessDenied = 5;  // Windows' codes

    struct Open {
        const std::string* bytes = nullptr;
        std::size_t at = 0;
        std::unique_ptr<ReadFile> source;
    };

    const MediumFile* find(const WideString& path) const {
        if (path.size() <= root_.size() + 1 || !path.starts_with(root_) ||
            path[root_.size()] != u'\\')
            return nullptr;
        const auto found = files_.find(key(std::u16string_view(path).substr(root_.size() + 1)));
        return found == files_.end() ? nullptr : found->second;
    }

    static WideString key(std::u16string_view path) {
        WideString folded(path);
        for (char16_t& c : folded)
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 0x20);
        return folded;
    }

    std::map<WideString, const MediumFile*> files_;  // by path, A to Z folded
    WideString root_;
    const std::map<fs::path, FileIdentity>& identities_;
    std::map<std::uintptr_t, Open> open_;
    std::uintptr_t last_ = 0;
};

// The check over what the staged medium holds on the disk.
std::vector<ExpectedLaunch> selfCheck(const MediumPlan& plan, const fs::path& root,
                                      MediaHost& host) {
    MediumAtDriveRoot medium(root);
    medium.listRoot(root);
    return checkLaunchers(plan, medium, medium.rootFiles, medium.rootFolders, &host);
}

void setTimes(const fs::path& root, std::int64_t time, MediaHost& host) {
    std::vector<fs::path> paths;
    for (const auto& entry : walkBelow(root, " to set its times"))
        paths.push_back(root / entry.first);
    // Deepest first, so that setting a folder's time comes after its content.
    std::sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) {
        return a.native().size() > b.native().size();
    });
    paths.push_back(root);
    for (const fs::path& path : paths)
        if (!host.setModificationTime(path, time))
            fail("could not set the time of " + pathText(path.lexically_relative(root)) +
                 " in the medium.");
}

// Moves the staged medium to `out`, never over anything: an empty folder
// that was there from the start (`emptyOut`) is removed first only while it
// is still that empty folder. A move that may pass (a file of it held open)
// is tried again with growing pauses, in slices so that a request to stop is
// heard within one.
void moveIntoPlace(const fs::path& staging, const fs::path& out,
                   const std::optional<FileIdentity>& emptyOut, MediaHost& host) {
    if (emptyOut && !removeEmptyFolder(out, *emptyOut))
        fail("--out " + pathText(out) +
             " changed while the medium was built (it is no longer the empty folder it was); "
             "the medium was not moved there.");
    MediaHost::FolderMove move = host.moveFolder(staging, out);
    std::chrono::milliseconds waited{0};
    for (std::chrono::milliseconds pause = kMoveFirstPause;
         !move.moved && move.mayPass && waited < kMoveBudget;
         pause = std::min(pause * 2, kMoveLongestPause)) {
        for (std::chrono::milliseconds slept{0}; slept < pause; slept += kMovePauseSlice) {
            checkInterrupted(host);
            host.pause(std::min(kMovePauseSlice, pause - slept));
        }
        checkInterrupted(host);
        waited += pause;
        move = host.moveFolder(staging, out);
    }
    if (!move.moved && entryKind(out) != EntryKind::missing)
        fail("could not move the built medium to " + pathText(out) +
             ": something else appeared there while it was built (another build to the same "
             "folder, say); it was left as it is.");
    if (!move.moved) {
        std::string why = ".";
        if (move.mayPass) {
            const std::string holders = host.holdersOf(staging);
            why = "; tried again for " + std::to_string(waited.count() / 1000) + " s (" +
                  (holders.empty()
                       ? std::string("another program, a virus scanner say, may hold one of its "
                                     "files open")
                       : "held open by " + holders) +
                  ").";
        }
        fail("could not move the built medium to " + pathText(out) + ": " + move.reason + why);
    }
}

}  // namespace

std::string slashPath(const WideString& path) {
    std::string text = utf8FromUtf16(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

MediaHost::FolderMove MediaHost::moveFolder(const fs::path& from, const fs::path& to) {
    FolderMove move;
    move.moved = moveFolderNoReplace(from, to, move.reason, move.mayPass);
    return move;
}

void MediaHost::pause([[maybe_unused]] std::chrono::milliseconds time) {
#ifndef _WIN32
    std::this_thread::sleep_for(time);
#endif
    // kvmedia.exe's host waits with Sleep: the C++ library's wait would bring
    // in an import beyond the list the Windows programs are held to.
}

std::string MediaHost::holdersOf(const fs::path&) { return ""; }

std::optional<std::string> fileSha256(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Sha256 hash;
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        hash.update(reinterpret_cast<const unsigned char*>(buffer.data()),
                    static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return std::nullopt;
    return hash.hexDigest();
}

fs::path mediumFolder(const fs::path& out) {
    fs::path folder = out.lexically_normal();
    while (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    return folder;
}

std::string checksumList(const std::vector<BuiltFile>& files) {
    std::string out;
    for (const BuiltFile& file : files) out += file.sha256 + "  " + file.path + "\n";
    return out;
}

std::optional<std::int64_t> parseEpoch(const std::string& text, std::string& error) {
    if (text.empty() || text.size() > 12 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        error = "SOURCE_DATE_EPOCH " + shownInMessage(text) +
                " is not a whole number of seconds since 1970.";
        return std::nullopt;
    }
    const std::int64_t seconds = std::stoll(text);
    if (seconds > kLatestFileTime) {
        error = "SOURCE_DATE_EPOCH \"" + text +
                "\" lies beyond the last time a Windows file can have (" +
                std::to_string(kLatestFileTime) + " seconds since 1970, in the year 30828).";
        return std::nullopt;
    }
    return seconds;
}

std::string checkMedium(const MediumPlan& plan, std::vector<ExpectedLaunch>* checked) {
    // As the medium will stand: at a drive's root.
    PlannedFiles files(plan, WideString(MediumAtDriveRoot::kRoot));
    std::vector<WideString> rootFiles;
    std::set<WideString> rootFolders;
    for (const MediumFile& file : plan.files) {
        const std::size_t slash = file.path.find(u'\\');
        if (slash == WideString::npos)
            rootFiles.push_back(file.path);
        else
            rootFolders.insert(file.path.substr(0, slash));
    }
    try {
        std::vector<ExpectedLaunch> launches = checkLaunchers(
            plan, files, rootFiles, {rootFolders.begin(), rootFolders.end()}, nullptr);
        if (checked) *checked = std::move(launches);
    } catch (const Failed& failed) {
        return failed.message;
    }
    return {};
}

BuildResult buildMedium(const MediumPlan& plan, const fs::path& outGiven,
                        std::optional<std::int64_t> fileTime, MediaHost& host) {
    BuildResult result;
    const fs::path out = mediumFolder(outGiven);
    std::error_code error;
    if (!out.has_filename() || out.filename() == "." || out.filename() == "..") {
        result.refusal = "--out " + pathText(outGiven) + " names no folder that a medium can be.";
        result.outRefused = true;
        return result;
    }
    // The medium replaces an empty --out; the folder a program stands in
    // must not go from under it.
    if (entryKind(out) != EntryKind::missing &&
        fs::equivalent(out, fs::current_path(error), error)) {
        result.refusal = "--out " + pathText(outGiven) +
                         " is the current folder, which the medium would replace; name a new "
                         "folder.";
        result.outRefused = true;
        return result;
    }
    // Everything that can be known before is checked before anything is made.
    result.refusal = outRefusal(out, outGiven, plan);
    result.outRefused = !result.refusal.empty();
    if (result.outRefused) return result;
    std::optional<FileIdentity> emptyOut;
    if (entryKind(out) != EntryKind::missing) emptyOut = identityOf(out);

    // What this build makes, removed again unless the medium is moved into
    // place: each file and folder only while it is still what was made here.
    Ledger ledger;
    try {
        makeFoldersAbove(out.parent_path(), ledger);
        const fs::path staging = makeStaging(out, ledger, result.notes);
        result.files = layOut(plan, staging, host, ledger);
        MediumFile list{utf16FromUtf8(kChecksumFile), checksumList(result.files), std::nullopt};
        std::vector<char> buffer(kCopyBlock), other(kCopyBlock);
        KnownSources none(MediumPlan{});
        writeFile(list, staging / kChecksumFile, host, none, buffer, other, ledger, {});
        result.launches = selfCheck(plan, staging, host);
        checkInterrupted(host);
        // The owner record goes before the times are set, so that the
        // folder's own time is the last set.
        if (!ledger.removeFile(staging / kOwnerRecordName))
            fail("could not remove the owner record from the staging folder " + pathText(staging) +
                 ".");
        if (fileTime) setTimes(staging, *fileTime, host);
        checkInterrupted(host);
        moveIntoPlace(staging, out, emptyOut, host);
    } catch (const Failed& failed) {
        result.files.clear();
        result.launches.clear();
        result.refusal = failed.message;
        const std::vector<fs::path> left = ledger.undo();
        if (!left.empty())
            result.refusal += " Left behind, as other programs put files in it or hold it: " +
                              pathText(left.front()) +
                              (left.size() > 1 ? " and " + std::to_string(left.size() - 1) + " more"
                                               : std::string()) +
                              ".";
        return result;
    }
    ledger.keep();
    result.built = true;
    return result;
}

}  // namespace launcher::kvmedia
