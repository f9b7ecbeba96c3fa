#include "kvmedia/diff.h"

#include <algorithm>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "inspector/file_looks.h"
#include "inspector/media.h"
#include "inspector/report.h"
#include "inspector/run_explanation.h"
#include "kvmedia/safe_files.h"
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
constexpr std::size_t kReadPiece = 1 << 20;
// The files whose bytes are kept for the dry runs, so that a launcher reads
// what was hashed: each at most kLargestKeptFile, together at most
// kLargestKeptTotal; the others are opened again when a launcher reads them.
constexpr std::uint64_t kLargestKeptFile = std::uint64_t{1} << 20;
constexpr std::uint64_t kLargestKeptTotal = std::uint64_t{256} << 20;

// The drive root the launchers are run from, as the medium will stand.
constexpr std::u16string_view kRoot = u"X:";

// One file of a medium.
struct Entry {
    fs::path relative;   // below the medium's folder
    WideString windows;  // its path as Windows takes it, "\" between the parts
    WideString key;      // nameKey of `windows`: equal keys are one file on Windows
    std::string shown;   // for the reports, "/" between the parts
    std::string sha256;
    std::shared_ptr<const std::string> bytes;  // when kept
};

WideString wideName(const fs::path& name) {
#ifdef _WIN32
    const std::wstring& wide = name.native();
    return WideString(wide.begin(), wide.end());
#else
    return utf16FromPosixBytes(name.native());
#endif
}

// The hashes of the files read so far, by the file's identity: hard links
// (the launchers of a medium often are one file) are read once.
struct ContentCache {
    struct Known {
        std::uint64_t size;
        std::string sha256;
        std::shared_ptr<const std::string> bytes;
    };
    std::map<std::pair<std::uint64_t, std::uint64_t>, Known> byIdentity;
    std::uint64_t keptBytes = 0;
    std::unique_ptr<unsigned char[]> buffer{new unsigned char[kReadPiece]};
};

// One medium read: every file by its key, hashed, and what is not a file.
class Medium final : public FileReader {
public:
    Medium(const fs::path& root, bool inNew, ContentCache& cache, std::vector<NotAFile>& notFiles)
        : root_(root) {
        walk(inNew, cache, notFiles);
        std::sort(entries_.begin(), entries_.end(),
                  [](const Entry& a, const Entry& b) { return a.shown < b.shown; });
        for (const Entry& entry : entries_) byKey_.emplace(entry.key, &entry);
    }

    const std::vector<Entry>& entries() const { return entries_; }
    const Entry* find(const WideString& key) const {
        const auto found = byKey_.find(key);
        return found == byKey_.end() ? nullptr : found->second;
    }
    const std::vector<WideString>& rootFiles() const { return rootFiles_; }
    const std::vector<WideString>& rootFolders() const { return rootFolders_; }

    // The keys of the files opened since the last call.
    std::set<WideString> takeOpened() { return std::exchange(opened_, {}); }

    FileHandle openFileForReading(const WideString& path, FileOpenError& error) override {
        const std::optional<WideString> key = keyOf(path);
        const Entry* entry = key ? find(*key) : nullptr;
        if (entry == nullptr) {
            const bool folder = key && folders_.contains(*key);
            const std::size_t slash = key ? key->rfind(u'\\') : WideString::npos;
            const bool parent =
                key && (slash == WideString::npos || folders_.contains(key->substr(0, slash)));
            error.code = folder ? kAccessDenied : parent ? kFileNotFound : kPathNotFound;
            return FileHandle::none;
        }
        Open open;
        if (entry->bytes) {
            open.bytes = entry->bytes;
        } else {
            std::string why;
            std::optional<ReadFile> file = ReadFile::open(root_ / entry->relative, why);
            if (!file) {
                error.code = kAccessDenied;
                return FileHandle::none;
            }
            open.file = std::make_unique<ReadFile>(std::move(*file));
        }
        opened_.insert(entry->key);
        open_[++last_] = std::move(open);
        error.code = 0;
        return static_cast<FileHandle>(last_);
    }

    std::ptrdiff_t readFile(FileHandle file, unsigned char* buffer, std::size_t capacity) override {
        const auto found = open_.find(static_cast<std::uintptr_t>(file));
        if (found == open_.end()) return -1;
        Open& open = found->second;
        if (open.file) return open.file->read(buffer, capacity);
        const std::size_t count = std::min(capacity, open.bytes->size() - open.at);
        std::copy_n(open.bytes->data() + open.at, count, buffer);
        open.at += count;
        return static_cast<std::ptrdiff_t>(count);
    }

    void closeFile(FileHandle file) override { open_.erase(static_cast<std::uintptr_t>(file)); }

    bool isFolder(const WideString& path) override {
        const std::optional<WideString> key = keyOf(path);
        return key && (key->empty() || folders_.contains(*key));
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

    void walk(bool inNew, ContentCache& cache, std::vector<NotAFile>& notFiles) {
        std::vector<fs::path> folders{fs::path()};
        while (!folders.empty()) {
            const fs::path folder = std::move(folders.back());
            folders.pop_back();
            std::string why;
            const auto listed = listFolder(folder.empty() ? root_ : root_ / folder, why);
            if (!listed)
                throw DiffReadError((folder.empty()
                                         ? "the folder " + shownRoot()
                                         : "the folder " + shownRoot() + "/" + shown(folder)) +
                                    " cannot be listed (" + why + ").");
            for (const FolderEntry& item : *listed) {
                const fs::path relative = folder.empty() ? item.name : folder / item.name;
                const WideString name = wideName(item.name);
                WideString windows = folder.empty() ? name : windowsOf(folder) + u'\\' + name;
                if (item.kind == EntryKind::folder) {
                    folders_.insert(nameKey(windows));
                    if (folder.empty()) rootFolders_.push_back(name);
                    folders.push_back(relative);
                } else if (item.kind == EntryKind::file) {
                    if (folder.empty()) rootFiles_.push_back(name);
                    Entry entry;
                    entry.relative = relative;
                    entry.key = nameKey(windows);
                    entry.windows = std::move(windows);
                    entry.shown = shown(relative);
                    hash(entry, cache);
                    entries_.push_back(std::move(entry));
                } else {
                    notFiles.push_back({shown(relative), item.what, inNew});
                }
            }
        }
    }

    // The file's SHA-256, read through no link; its bytes kept when small.
    void hash(Entry& entry, ContentCache& cache) {
        std::string why;
        std::optional<ReadFile> file = ReadFile::open(root_ / entry.relative, why);
        if (!file)
            throw DiffReadError("the file " + shownRoot() + "/" + entry.shown +
                                " cannot be read (" + why + ").");
        const std::pair identity{file->identity().volume, file->identity().file};
        const auto known = cache.byIdentity.find(identity);
        if (known != cache.byIdentity.end() && known->second.size == file->size()) {
            entry.sha256 = known->second.sha256;
            entry.bytes = known->second.bytes;
            return;
        }
        const bool keep =
            file->size() <= kLargestKeptFile && cache.keptBytes + file->size() <= kLargestKeptTotal;
        std::string bytes;
        Sha256 sum;
        for (;;) {
            const std::ptrdiff_t got = file->read(cache.buffer.get(), kReadPiece);
            if (got < 0)
                throw DiffReadError("the file " + shownRoot() + "/" + entry.shown +
                                    " cannot be read.");
            if (got == 0) break;
            sum.update(cache.buffer.get(), static_cast<std::size_t>(got));
            if (keep)
                bytes.append(reinterpret_cast<const char*>(cache.buffer.get()),
                             static_cast<std::size_t>(got));
        }
        entry.sha256 = sum.hexDigest();
        if (keep && bytes.size() <= kLargestKeptFile) {
            cache.keptBytes += bytes.size();
            entry.bytes = std::make_shared<const std::string>(std::move(bytes));
        }
        cache.byIdentity[identity] = {file->size(), entry.sha256, entry.bytes};
    }

    static WideString windowsOf(const fs::path& relative) {
        WideString out;
        for (const fs::path& part : relative) out += (out.empty() ? u"" : u"\\") + wideName(part);
        return out;
    }

    static std::string shown(const fs::path& relative) {
        std::string out;
        for (const fs::path& part : relative)
            out += (out.empty() ? "" : "/") + plainForReport(wideName(part));
        return out;
    }

    std::string shownRoot() const { return plainForReport(wideName(root_)); }

    // The folded path below the root, "." and ".." taken away as Windows
    // does; nothing for a path elsewhere.
    static std::optional<WideString> keyOf(const WideString& path) {
        if (path.size() <= kRoot.size() || !path.starts_with(kRoot) ||
            (path[kRoot.size()] != u'\\' && path[kRoot.size()] != u'/'))
            return std::nullopt;
        std::vector<WideString> parts;
        WideString part;
        for (std::size_t i = kRoot.size() + 1; i <= path.size(); ++i) {
            if (i < path.size() && path[i] != u'\\' && path[i] != u'/') {
                part += path[i];
                continue;
            }
            if (part == u"..") {
                if (!parts.empty()) parts.pop_back();
            } else if (!part.empty() && part != u".") {
                parts.push_back(nameKey(part));
            }
            part.clear();
        }
        WideString key;
        for (const WideString& p : parts) key += (key.empty() ? u"" : u"\\") + p;
        return key;
    }

    fs::path root_;
    std::vector<Entry> entries_;
    std::unordered_map<WideString, const Entry*> byKey_;
    std::unordered_set<WideString> folders_;
    std::vector<WideString> rootFiles_, rootFolders_;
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
    std::map<WideString, std::vector<const Entry*>> oldByKey, newByKey;
    for (const Entry* entry : before) oldByKey[entry->key].push_back(entry);
    for (const Entry* entry : after) newByKey[entry->key].push_back(entry);
    std::vector<const Entry*> gone, added;
    const auto compare = [&](const Entry* was, const Entry* is) {
        const bool contentChanged = was->sha256 != is->sha256;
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
        const std::size_t both = std::min(olds.size(), news.size());
        for (std::size_t i = 0; i < both; ++i) compare(olds[i], news[i]);
        gone.insert(gone.end(), olds.begin() + static_cast<std::ptrdiff_t>(both), olds.end());
        news.erase(news.begin(), news.begin() + static_cast<std::ptrdiff_t>(both));
    }
    for (const auto& [key, news] : newByKey) added.insert(added.end(), news.begin(), news.end());

    const auto byPath = [](const Entry* a, const Entry* b) { return a->shown < b->shown; };
    std::sort(gone.begin(), gone.end(), byPath);
    std::sort(added.begin(), added.end(), byPath);
    std::unordered_map<std::string, std::vector<const Entry*>> addedByContent;
    for (const Entry* entry : added) addedByContent[entry->sha256].push_back(entry);
    std::unordered_map<std::string, std::size_t> taken;
    std::unordered_set<const Entry*> renamedTo;
    for (const Entry* was : gone) {
        const auto found = addedByContent.find(was->sha256);
        std::size_t& next = taken[was->sha256];
        if (found != addedByContent.end() && next < found->second.size()) {
            const Entry* is = found->second[next++];
            renamedTo.insert(is);
            out.push_back({FileChange::renamed, was->shown, is->shown, was->sha256, is->sha256});
        } else {
            out.push_back({FileChange::removed, was->shown, "", was->sha256, ""});
        }
    }
    for (const Entry* is : added)
        if (!renamedTo.contains(is))
            out.push_back({FileChange::added, "", is->shown, "", is->sha256});
    std::sort(out.begin(), out.end(), [](const FileDifference& a, const FileDifference& b) {
        const std::string& left = a.newPath.empty() ? a.oldPath : a.newPath;
        const std::string& right = b.newPath.empty() ? b.oldPath : b.newPath;
        return left != right ? left < right : a.oldPath < b.oldPath;
    });
    return out;
}

std::optional<std::string> textOf(const std::optional<WideString>& text) {
    if (!text) return std::nullopt;
    return plainForReport(*text);
}

struct Predicted {
    std::string name;  // as the medium spells it
    LaunchPrediction prediction;
    std::vector<const Entry*> files;  // the manifest and atom files read
};

// Every launcher of `medium` run through the launcher's own stages, as
// kvinspect --media runs them, from the root of drive X:.
std::map<WideString, Predicted> predict(Medium& medium) {
    std::map<WideString, Predicted> out;
    const std::vector<WideString> launchers =
        inspector::mediaLaunchers(medium.rootFiles(), std::nullopt, u"");
    inspector::FileLooks looks(medium);
    for (const WideString& name : launchers) {
        inspector::ExplanationInput input;
        input.launcherDirectory = WideString(kRoot);
        input.launcherFileName = name;
        input.detail = inspector::ExplanationDetail::verdict;
        input.folderNames = &medium.rootFolders();
        input.fileLooks = &looks;
        medium.takeOpened();
        const inspector::RunExplanation run = inspector::explainRun(input, medium, nullptr);
        const std::set<WideString> opened = medium.takeOpened();
        const inspector::RunOutcome& outcome = run.outcome;

        Predicted predicted;
        predicted.name = plainForReport(name);
        LaunchPrediction& p = predicted.prediction;
        p.wouldLaunch = outcome.wouldLaunch;
        p.outcomeCode = std::string(outcomeCode(outcome.code));
        if (!outcome.wouldLaunch) p.reason = inspector::codedReason(outcome);
        p.route = outcome.route;
        p.packageFolder = textOf(outcome.packageFolder);
        p.codeName = textOf(outcome.codeName);
        p.requiresCurrentUserCredentials = outcome.requiresCurrentUserCredentials;
        WideString installerKey;
        if (outcome.command) {
            p.installer = plainForReport(outcome.command->installerPath);
            p.arguments = plainForReport(outcome.command->arguments);
            // The argument string begins with "/oem" exactly when it is
            // given; without it, with the space before "/dp".
            p.oem = outcome.command->arguments.starts_with(u"/oem");
            const WideString& path = outcome.command->installerPath;
            if (path.starts_with(kRoot) && path.size() > kRoot.size() + 1)
                installerKey = nameKey(path.substr(kRoot.size() + 1));
        } else if (outcome.installerExe) {
            p.installer = plainForReport(*outcome.installerExe);
        }
        // What the run read besides the launcher itself and the installer:
        // the manifest and the atom files.
        for (const WideString& key : opened) {
            if (key == nameKey(name) || key == installerKey) continue;
            if (const Entry* entry = medium.find(key)) {
                predicted.files.push_back(entry);
                p.files.push_back(entry->shown);
            }
        }
        std::sort(p.files.begin(), p.files.end());
        out.emplace(nameKey(name), std::move(predicted));
    }
    return out;
}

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

const std::vector<std::string>& allPredictionMembers() {
    static const std::vector<std::string> members{
        "wouldLaunch", "outcome",   "reason",   "route", "packageFolder",
        "installer",   "arguments", "codeName", "oem",   "requiresCurrentUserCredentials"};
    return members;
}

fs::path normalFolder(const fs::path& given) {
    fs::path path = fs::absolute(given).lexically_normal();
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
    return std::all_of(launchers.begin(), launchers.end(),
                       [](const LauncherDifference& l) { return l.launchesTheSame(); });
}

MediaDifference diffMedia(const fs::path& oldMedium, const fs::path& newMedium,
                          const DiffOptions& options) {
    MediaDifference difference;
    ContentCache cache;
    Medium before(normalFolder(oldMedium), false, cache, difference.notFiles);
    Medium after(normalFolder(newMedium), true, cache, difference.notFiles);
    difference.oldFiles = before.entries().size();
    difference.newFiles = after.entries().size();
    const auto pointers = [](const Medium& medium) {
        std::vector<const Entry*> out;
        out.reserve(medium.entries().size());
        for (const Entry& entry : medium.entries()) out.push_back(&entry);
        return out;
    };
    difference.files = pairFiles(pointers(before), pointers(after), difference.unchangedFiles);
    std::sort(difference.notFiles.begin(), difference.notFiles.end(),
              [](const NotAFile& a, const NotAFile& b) {
                  return a.path != b.path ? a.path < b.path : a.inNew < b.inNew;
              });
    if (options.filesOnly) return difference;

    difference.launchersCompared = true;
    std::map<WideString, Predicted> was = predict(before);
    std::map<WideString, Predicted> is = predict(after);
    std::set<WideString> names;
    for (const auto& [key, p] : was) names.insert(key);
    for (const auto& [key, p] : is) names.insert(key);
    for (const WideString& key : names) {
        const auto a = was.find(key);
        const auto b = is.find(key);
        LauncherDifference launcher;
        if (a != was.end()) launcher.before = a->second.prediction;
        if (b != is.end()) launcher.after = b->second.prediction;
        launcher.name = b != is.end() ? b->second.name : a->second.name;
        if (a != was.end() && b != is.end()) {
            if (a->second.name != b->second.name) launcher.oldName = a->second.name;
            launcher.differences =
                predictionDifferences(a->second.prediction, b->second.prediction);
            std::size_t same = 0;
            launcher.files = pairFiles(a->second.files, b->second.files, same);
        } else {
            launcher.differences = allPredictionMembers();
        }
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
    if (!p.wouldLaunch) return "would end with 1: " + p.reason;
    return "would start " + quoted(p.installer) + " with " + quoted(p.arguments) + ", route " +
           quoted(p.route) +
           (p.requiresCurrentUserCredentials ? ", with the current user's credentials" : "");
}

std::string count(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string diffText(const MediaDifference& d, bool quiet) {
    std::string out;
    const auto line = [&out](const std::string& text) { out += text + "\n"; };
    std::map<FileChange, std::size_t> byChange;
    for (const FileDifference& file : d.files) ++byChange[file.change];
    if (!quiet) {
        line("Old: " + d.oldMedium);
        line("New: " + d.newMedium);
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
    for (const LauncherDifference& l : d.launchers) differ += !l.launchesTheSame();
    if (!quiet) {
        line("Launchers: " + std::to_string(d.unchangedLaunchers) + " unchanged, " +
             std::to_string(d.launchers.size() - differ) + " launch the same with other files, " +
             std::to_string(differ) + " launch differently");
        for (const LauncherDifference& l : d.launchers) {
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
    return text ? Json(*text) : Json(nullptr);
}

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
        report["launchers"] = nullptr;
    } else {
        Json list = Json::array();
        for (const LauncherDifference& l : d.launchers) {
            Json launcherFiles = Json::array();
            for (const FileDifference& file : l.files) launcherFiles.push_back(fileJson(file));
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
    return report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace launcher::kvmedia
