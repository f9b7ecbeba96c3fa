#include "kvmedia/sources.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "kvmedia/description_hints.h"
#include "kvmedia/member_reading.h"
#include "kvmedia/refusal.h"
#include "kvmedia/windows_names.h"

namespace launcher::kvmedia {
namespace {

fs::path canonicalOr(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    return error ? path.lexically_normal() : canonical;
}

}  // namespace

Sources::Sources(const SourceRules& rules) : rules_(rules) {
    const fs::path& root = rules.sourcesFrom ? *rules.sourcesFrom : rules.descriptionFolder;
    std::error_code error;
    root_ = fs::canonical(root, error);
    if (error)
        refuse(std::string(rules.sourcesFrom ? "--sources-from " : "the description's folder ") +
               shownPath(root) + " cannot be read.");
    base_ = canonicalOr(rules.descriptionFolder);
}

fs::path Sources::resolve(const WideString& given, const std::string& field) const {
    if (given.empty()) refuse(field + " is empty.");
    if (given.find(u'\0') != WideString::npos)
        refuse(field + " " + shown(given) +
               " holds U+0000, which ends a file name: no file has that name.");
    // The folders the description (or --sources-from) names may be reached
    // through links; below them, none is followed.
    const fs::path named = (base_ / fs::path(given)).lexically_normal();
    if (!inside(named))
        refuse(
            field + " " + shown(given) + " lies outside " +
            (rules_.sourcesFrom ? "the folder --sources-from names" : "the description's folder") +
            ": kvmedia copies only files below it, unless --sources-from names a folder "
            "that holds them.");
    std::string why;
    bool missing = false;
    const std::optional<ReadFile> file = ReadFile::open(named, why, &missing);
    if (!file)
        refuse(field + " " + shown(given) + " cannot be read: " +
               (missing ? "there is no file " + shownPath(named) : shownPath(named) + " " + why) +
               " (sources are relative to the description's folder, " +
               shownPath(rules_.descriptionFolder) + ")." +
               (missing ? missingSourceHint(given, rules_.descriptionFolder) : std::string()));
    const auto [at, added] = identities_.emplace(named, file->identity());
    if (!added && at->second != file->identity())
        refuse(field + " " + shown(given) + " changed while the description was read.");
    return named;
}

fs::path Sources::explicitFile(const fs::path& given, const std::string& field) const {
    std::error_code error;
    const fs::path path = fs::canonical(given, error);
    if (error) refuse(field + " " + shownPath(given) + " is not a file that can be read.");
    std::string why;
    const std::optional<ReadFile> file = ReadFile::open(path, why);
    if (!file)
        refuse(field + " " + shownPath(given) +
               " is not a regular file that can be read: " + shownPath(path) + " " + why + ".");
    identities_.emplace(path, file->identity());
    return path;
}

std::string Sources::launcherBytes(const fs::path& path, const std::string& shownName) const {
    std::string why;
    std::optional<ReadFile> file = openPlannedSource(identities_, path, why);
    if (!file) refuse(shownName + " cannot be read: " + shownPath(path) + " " + why + ".");
    if (file->size() > kLargestLauncher)
        refuse(shownName + " is not the launcher: the file is larger than " +
               std::to_string(kLargestLauncher >> 20) +
               " MiB, far larger than the launcher program.");
    // One read more than the largest size, should the file have grown.
    std::string bytes(static_cast<std::size_t>(std::min(file->size(), kLargestLauncher)) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        const std::ptrdiff_t piece = file->read(bytes.data() + got, bytes.size() - got);
        if (piece < 0)
            refuse(shownName + " cannot be read: reading " + shownPath(path) + " failed.");
        if (piece == 0 || got + static_cast<std::size_t>(piece) == bytes.size()) {
            got += static_cast<std::size_t>(piece);
            break;
        }
        got += static_cast<std::size_t>(piece);
    }
    if (got > kLargestLauncher)
        refuse(shownName + " is not the launcher: the file is larger than " +
               std::to_string(kLargestLauncher >> 20) +
               " MiB, far larger than the launcher program.");
    bytes.resize(got);
    return bytes;
}

std::optional<ReadFile> openPlannedSource(const std::map<fs::path, FileIdentity>& identities,
                                          const fs::path& path, std::string& why) {
    std::optional<ReadFile> file = ReadFile::open(path, why);
    if (!file) return file;
    const auto planned = identities.find(path);
    if (planned != identities.end() && planned->second != file->identity()) {
        why = "is no longer the file that was checked (it was replaced since)";
        return std::nullopt;
    }
    return file;
}

bool Sources::inside(const fs::path& path) const {
    auto part = path.begin();
    for (const fs::path& rootPart : root_) {
        if (rootPart.empty()) continue;  // the empty last part of a root ending in a separator
        if (part == path.end() || !samePart(*part, rootPart)) return false;
        ++part;
    }
    return true;
}

bool Sources::samePart(const fs::path& a, const fs::path& b) {
#ifdef _WIN32
    return nameKey(a.u16string()) == nameKey(b.u16string());
#else
    return a == b;
#endif
}

fs::path sourcePath(const nlohmann::json& object, const std::string& field,
                    const Sources& sources) {
    return sources.resolve(textMember(object, field, "source"), field + ".source");
}

std::optional<std::string> readFileAllOrNothing(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes;
    std::string block(1 << 16, '\0');
    for (;;) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        bytes.append(block, 0, got);
    }
    if (in.bad()) return std::nullopt;
    return bytes;
}

}  // namespace launcher::kvmedia
