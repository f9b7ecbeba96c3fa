// The files of the system kvmedia runs on that a description names: where
// they may come from, and reading one whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kvmedia/description.h"
#include "kvmedia/safe_files.h"
#include "platform/wide_string.h"

namespace launcher::kvmedia {

// Where source files may come from: below the description's folder, or
// below the folder given for them, reached through no link; only regular
// files. Each source is opened once here to be checked, its identity noted.
class Sources {
public:
    explicit Sources(const SourceRules& rules);

    // The source named at `field`.source (the text `given`), resolved.
    fs::path resolve(const WideString& given, const std::string& field) const;

    // The launcher given on the command line: taken from wherever it lies
    // (links in the path given are the user's), a regular file at its end.
    fs::path explicitFile(const fs::path& given, const std::string& field) const;

    // The launcher at `path` (resolved), read for its check in one bounded
    // read: refused (naming it as `shownName`) when it is larger than any
    // launcher or cannot be read.
    std::string launcherBytes(const fs::path& path, const std::string& shownName) const;

    // What each resolved source was when it was checked.
    const std::map<fs::path, FileIdentity>& identities() const { return identities_; }

private:
    bool inside(const fs::path& path) const;
    static bool samePart(const fs::path& a, const fs::path& b);

    const SourceRules& rules_;
    fs::path root_, base_;
    mutable std::map<fs::path, FileIdentity> identities_;
};

// The largest file taken for the launcher: far larger than the program is.
inline constexpr std::uint64_t kLargestLauncher = std::uint64_t{16} << 20;

// Opens the source `path` of `plan` again, through no link: nothing, with
// `why` (the end of a sentence about the path), when it is not the file that
// was checked.
std::optional<ReadFile> openPlannedSource(const std::map<fs::path, FileIdentity>& identities,
                                          const fs::path& path, std::string& why);

// The source that member "source" of the object at `field` names, resolved.
fs::path sourcePath(const nlohmann::json& object, const std::string& field, const Sources& sources);

// All the bytes of the regular file at `path`; nothing when it is not one,
// or when any of it cannot be read (never a part of it).
std::optional<std::string> readFileAllOrNothing(const fs::path& path);

}  // namespace launcher::kvmedia
