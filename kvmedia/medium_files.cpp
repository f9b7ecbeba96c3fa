#include "kvmedia/medium_files.h"

#include <algorithm>
#include <utility>

#include "inspector/media.h"
#include "kvmedia/refusal.h"
#include "kvmedia/safe_files.h"
#include "kvmedia/windows_names.h"
#include "manifest/package_manifest.h"
#include "platform/ascii_case.h"
#include "platform/utf8.h"

namespace launcher::kvmedia {
namespace {

// The content of a file of the medium as blocks: its source read piece by
// piece, or the bytes kvmedia writes.
class Content {
public:
    explicit Content(const MediumFile& file) : bytes_(file.bytes ? &*file.bytes : nullptr) {
        std::string why;
        if (!bytes_) file_ = ReadFile::open(*file.source, why);
    }
    // The next block; empty at the end; false on a read error.
    bool next(std::string& block) {
        if (bytes_) {
            block = bytes_->substr(std::min(at_, bytes_->size()), kBlock);
            at_ += block.size();
            return true;
        }
        if (!file_) return false;
        block.resize(kBlock);
        const std::ptrdiff_t got = file_->read(block.data(), kBlock);
        block.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        return got >= 0;
    }

private:
    static constexpr std::size_t kBlock = 1 << 16;
    const std::string* bytes_;
    std::size_t at_ = 0;
    std::optional<ReadFile> file_;
};

// Whether two files of the medium hold the same bytes, read in blocks.
bool sameContent(const MediumFile& a, const MediumFile& b) {
    if (a.bytes && b.bytes) return *a.bytes == *b.bytes;
    if (a.source && b.source && *a.source == *b.source) return true;
    Content left(a), right(b);
    std::string leftBlock, rightBlock;
    for (;;) {
        if (!left.next(leftBlock) || !right.next(rightBlock) || leftBlock != rightBlock)
            return false;
        if (leftBlock.empty()) return true;
    }
}

}  // namespace

void FileSet::add(MediumFile file, const std::string& field) {
    checkPathLength(file.path, field);
    checkFolderLength(file.path, field);
    const WideString key = nameKey(file.path);
    // A folder of one path must not be a file of another.
    for (std::size_t slash = key.find(u'\\'); slash != WideString::npos;
         slash = key.find(u'\\', slash + 1))
        if (const auto found = files_.find(key.substr(0, slash)); found != files_.end())
            clash(found->second, field, file.path);
    if (const auto at = files_.find(key); at != files_.end()) {
        if (at->second.file.path != file.path || !sameContent(at->second.file, file))
            clash(at->second, field, file.path);
        return;
    }
    const auto at = files_.emplace(key, Entry{std::move(file), field}).first;
    // Nor may a file of this path be a folder of another.
    const WideString prefix = key + u"\\";
    const auto inside = files_.lower_bound(prefix);
    if (inside != files_.end() && inside->first.starts_with(prefix))
        clash(inside->second, field, at->second.file.path);
}

void FileSet::checkLaunchersAndPackageFolders(const std::set<WideString>& launchers,
                                              const std::set<WideString>& packageFolders) const {
    for (const auto& [key, entry] : files_) {
        const WideString& path = entry.file.path;
        const std::size_t slash = path.find(u'\\');
        if (slash == WideString::npos) {
            if (launchers.contains(key) ||
                inspector::mediaLaunchers({path}, std::nullopt, u"").empty())
                continue;
            refuse(entry.field + " puts " + shown(path) +
                   " at the medium's root, where it is named like a launcher "
                   "(prefix-oid-brand-locale.exe): kvinspect would take it for one that no "
                   "package of the description stands for.");
        }
        const WideString folder = path.substr(0, slash);
        if (startsWithIgnoringAsciiCase(folder, kPackageDirectoryPrefix) &&
            !packageFolders.contains(nameKey(folder)))
            refuse(entry.field + " puts " + shown(path) + " in the folder " + shown(folder) +
                   ", named like a package folder that no launcher of the medium opens.");
    }
}

std::vector<MediumFile> FileSet::take() {
    std::vector<std::pair<std::string, MediumFile>> keyed;
    keyed.reserve(files_.size());
    for (auto& entry : files_)
        keyed.emplace_back(utf8FromUtf16(entry.second.file.path), std::move(entry.second.file));
    files_.clear();
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<MediumFile> out;
    out.reserve(keyed.size());
    for (auto& entry : keyed) out.push_back(std::move(entry.second));
    return out;
}

void FileSet::clash(const Entry& earlier, const std::string& field, const WideString& path) {
    refuse(field + " puts " + shown(path) + " where " + earlier.field + " already puts " +
           shown(earlier.file.path) + " (Windows does not tell letter case apart).");
}

}  // namespace launcher::kvmedia
