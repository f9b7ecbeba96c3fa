#include "kvmedia/sources.h"

#include <fstream>
#include <system_error>

#include "kvmedia/description_hints.h"
#include "kvmedia/member_reading.h"
#include "kvmedia/refusal.h"
#include "kvmedia/windows_names.h"

namespace launcher::kvmedia {
namespace {

// Why the source `given` (as `member` gives it) cannot be copied from `path`,
// the file it stands for; nothing when it can.
std::optional<std::string> unreadableSource(const std::string& member, const WideString& given,
                                            const fs::path& path, const fs::path& base) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    std::string why;
    if (!fs::exists(status))
        why = "there is no file " + shownPath(path);
    else if (fs::is_directory(status))
        why = shownPath(path) + " is a folder";
    else if (!fs::is_regular_file(status))
        why = shownPath(path) + " is not a regular file";
    else if (!std::ifstream(path, std::ios::binary))
        why = shownPath(path) + " does not open for reading";
    else
        return std::nullopt;
    return member + " " + shown(given) + " cannot be read: " + why +
           " (sources are relative to the description's folder, " + shownPath(base) + ").";
}

}  // namespace

Sources::Sources(const SourceRules& rules) : rules_(rules) {
    const fs::path& root = rules.sourcesFrom ? *rules.sourcesFrom : rules.descriptionFolder;
    std::error_code error;
    root_ = fs::canonical(root, error);
    if (error)
        refuse(std::string(rules.sourcesFrom ? "--sources-from " : "the description's folder ") +
               shownPath(root) + " cannot be read.");
}

fs::path Sources::resolve(const WideString& given, const std::string& field) const {
    if (given.empty()) refuse(field + " is empty.");
    if (given.find(u'\0') != WideString::npos)
        refuse(field + " " + shown(given) +
               " holds U+0000, which ends a file name: no file has that name.");
    const fs::path named = (rules_.descriptionFolder / fs::path(given)).lexically_normal();
    if (const auto why = unreadableSource(field, given, named, rules_.descriptionFolder))
        refuse(*why + missingSourceHint(given, rules_.descriptionFolder));
    std::error_code error;
    const fs::path path = fs::canonical(named, error);
    if (error) refuse(field + " " + shown(given) + " cannot be read: " + error.message() + ".");
    if (!inside(path))
        refuse(
            field + " " + shown(given) + " lies outside " +
            (rules_.sourcesFrom ? "the folder --sources-from names" : "the description's folder") +
            " (links followed): kvmedia copies only files below it, unless "
            "--sources-from names a folder that holds them.");
    regular(path, given, field);
    return path;
}

fs::path Sources::explicitFile(const fs::path& given, const std::string& field) const {
    std::error_code error;
    const fs::path path = fs::canonical(given, error);
    if (error) refuse(field + " " + shownPath(given) + " is not a file that can be read.");
    if (!fs::is_regular_file(path, error))
        refuse(field + " " + shownPath(given) +
               " is not a regular file (it is a folder, a device, a pipe or a socket).");
    return path;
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

void Sources::regular(const fs::path& path, const WideString& given,
                      const std::string& field) const {
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        refuse(field + " " + shown(given) +
               " is not a regular file (it is a folder, a device, a pipe or a socket).");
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
