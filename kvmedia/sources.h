// The files of the system kvmedia runs on that a description names: where
// they may come from, and reading one whole.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kvmedia/description.h"
#include "platform/wide_string.h"

namespace launcher::kvmedia {

// Where source files may come from: below the description's folder, or
// below the folder given for them, after every link is followed; only
// regular files.
class Sources {
public:
    explicit Sources(const SourceRules& rules);

    // The source named at `field`.source (the text `given`), resolved.
    fs::path resolve(const WideString& given, const std::string& field) const;

    // The launcher given on the command line: taken from wherever it lies.
    fs::path explicitFile(const fs::path& given, const std::string& field) const;

private:
    bool inside(const fs::path& path) const;
    static bool samePart(const fs::path& a, const fs::path& b);
    void regular(const fs::path& path, const WideString& given, const std::string& field) const;

    const SourceRules& rules_;
    fs::path root_;
};

// The source that member "source" of the object at `field` names, resolved.
fs::path sourcePath(const nlohmann::json& object, const std::string& field, const Sources& sources);

// All the bytes of the regular file at `path`; nothing when it is not one,
// or when any of it cannot be read (never a part of it).
std::optional<std::string> readFileAllOrNothing(const fs::path& path);

}  // namespace launcher::kvmedia
