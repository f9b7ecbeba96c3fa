// A medium's description (one JSON document) and the medium it stands for:
// every file with its path and content, and for every launcher what it must
// start. Everything the launcher could not express, or would read otherwise,
// is refused here with one sentence naming the member of the description.
//
// The planner reads each package (described_package.h) with the rules of
// Windows' names (windows_names.h) and of the launcher's manifest
// (manifest_writer.h), works out what each launcher must do
// (launch_oracle.h), and lays every file out by the path Windows takes it
// for (medium_files.h).
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kvmedia/refusal.h"
#include "kvmedia/safe_files.h"
#include "platform/wide_string.h"

namespace launcher::kvmedia {

namespace fs = std::filesystem;

// A file of the medium. `path` is relative to the medium's root, with "\"
// between its parts. Its content is `bytes` (what kvmedia writes), or the
// file at `source`, copied when the medium is built.
struct MediumFile {
    WideString path;
    std::optional<std::string> bytes;
    std::optional<fs::path> source;
};

// What a launcher must hand its installer when started with one of the
// command lines its package declares.
struct ExpectedInvocation {
    WideString commandLine;  // what follows the launcher's path; "" for none
    std::string field;       // the member that declares it, "" for the default
    WideString arguments;    // the installer's whole argument string
};

// What one launcher of the medium must do when started there without
// arguments, and with each command line its package declares.
struct ExpectedLaunch {
    WideString launcherName;   // prefix-oid-brand-locale.exe
    WideString packageFolder;  // the folder whose manifest it must open
    WideString installer;      // relative to the medium's root
    WideString arguments;      // the installer's whole argument string
    // Whether the launcher asks for the current user's credentials, and so
    // starts the installer through the shell rather than the service: in a
    // plan, as the atom files kvmedia writes say; once the medium is
    // checked, as the launcher's own reading of every atom file found.
    bool credentialsRequired = false;
    // Atom files of the package are copied from sources: they say for
    // themselves, which only the check reads.
    bool atomsCopied = false;
    std::vector<ExpectedInvocation> invocations;  // as declared, {""} by default
};

struct MediumPlan {
    std::vector<MediumFile> files;         // sorted by path; launchers included
    std::vector<ExpectedLaunch> launches;  // sorted by launcher name
    // Each source's identity when it was checked: the copy must read the same file.
    std::map<fs::path, FileIdentity> sourceIdentities;
};

struct PlanResult {
    std::optional<MediumPlan> plan;
    std::string refusal;                // the first refusal
    std::vector<std::string> refusals;  // one sentence each, unless handed on as they came
    std::size_t refusalCount = 0;       // all of them, handed on or not
};

// Where the files a description names are taken from.
struct SourceRules {
    fs::path descriptionFolder;  // every source is relative to it
    // Sources must lie below this folder instead of the description's, with
    // no link on the way below it (--sources-from).
    std::optional<fs::path> sourcesFrom;
    // The launcher given on the command line, in place of the description's,
    // taken from wherever it lies.
    std::optional<fs::path> launcher;
};

// The medium of `description`. Every source must be a regular file below the
// description's folder (or rules.sourcesFrom), reached through no link.
// `stopRequested` is asked at each package and file; StopTaken is thrown
// when it says to stop. With `take`, each refusal is handed to it as it is
// made instead of being kept in the result.
PlanResult planMedium(const nlohmann::json& description, const SourceRules& rules,
                      const StopRequested& stopRequested = {}, Refusals::Take take = {});
// The same with sources below `baseDirectory`, the description's folder.
PlanResult planMedium(const nlohmann::json& description, const fs::path& baseDirectory);

}  // namespace launcher::kvmedia
