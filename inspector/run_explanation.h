// The explanation of one launcher run: the launcher's own stages, run against
// a seam that launches nothing, with what each stage reports worded once into
// an ordered list of stage sections for the text and JSON reports.
#pragma once

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/run_launcher.h"
#include "inspector/command_line_quoting.h"
#include "inspector/file_looks.h"
#include "inspector/package_warnings.h"
#include "run/installer_command.h"

namespace launcher::inspector {

using Json = nlohmann::ordered_json;

// What an explanation holds besides the verdict, the warnings and the
// parameters: the text report's lines of each stage, its JSON facts, both, or
// neither (what a row of the media report needs).
enum class ExplanationDetail { textAndFacts, text, facts, verdict };

struct ExplanationInput {
    WideString launcherDirectory;  // as the launcher sees its directory: no trailing separator
    WideString launcherFileName;
    std::vector<WideString> arguments;      // argv[1..]
    std::optional<WideString> commandLine;  // the raw command line; built from the arguments
                                            // when not given (rawCommandLineFor)
    // The separator this system's paths are shown with: on Linux every "\\"
    // of a full path is shown as "/", which is how the files are opened there.
    char16_t separator = u'\\';
    ExplanationDetail detail = ExplanationDetail::textAndFacts;
    // The names of the folders in the launcher's directory, for the hint to
    // a launcher whose file name gives no package; none when not given.
    const std::vector<WideString>* folderNames = nullptr;
    // What the run has seen of the files so far, shared by the launchers of
    // a medium; over `files` (explainRun's), and one of its own when not given.
    FileLooks* fileLooks = nullptr;
};

// The atoms a report tells one by one; past them a stage counts what it
// saw, so that a manifest of a million atoms does not hold a million lines,
// facts and warnings. The atom whose credential line decides the route is
// told wherever it stands.
inline constexpr std::size_t kAtomsInDetail = 1000;

// What one stage did: the text report's words for it and the JSON facts.
struct StageSection {
    RunStage stage;
    std::string summary;             // the text after "Stage N, name:", may be empty
    std::vector<std::string> lines;  // the text lines below it
    Json facts = Json::object();
    std::vector<Warning> warnings;  // what is fragile in the files this stage read
    // The warnings about atoms past kAtomsInDetail, counted by kind.
    std::map<WarningKind, std::size_t> warningsCounted;
    // The warnings of a kind about one file past the first
    // kWarningsOfAKindListed, counted by kind.
    std::map<WarningKind, std::size_t> warningsPastLimit;

    // Every warning counted, not listed, by kind.
    std::map<WarningKind, std::size_t> countedByKind() const;
    // The text report's lines for them, one per kind and bound.
    std::vector<std::string> countedLines() const;
};

// How the run ends and what it would start, as every report tells it.
struct RunOutcome {
    // The route that starts the installer: "service", "shell", or
    // "service-or-shell" where the registration cannot be checked; nothing
    // when no route would start it.
    std::optional<std::string> route;
    std::optional<WideString> installerExe;   // the manifest's, when it has one
    std::optional<WideString> codeName;       // dp, when it is set
    std::optional<WideString> packageFolder;  // of the manifest opened
    // What the launch stage hands the installer, its paths as this system
    // shows them; nothing when the run ends before it.
    std::optional<InstallerCommand> command;
    bool requiresCurrentUserCredentials = false;  // as the credential scan found

    // The verdict: the installer's exit code when it would launch, else 1.
    bool wouldLaunch = false;
    Outcome code = Outcome::installerExited;  // its code in the list of outcomes
    std::optional<RunStage> failedStage;
    std::string reason;  // one sentence when the status is 1

    std::optional<int> exitStatus() const { return wouldLaunch ? std::nullopt : std::optional(1); }
    // Whose exit status the run ends with.
    const char* exitStatusFrom() const { return wouldLaunch ? "installer" : "launcher"; }
};

struct RunExplanation {
    WideString launcherPath;
    char16_t separator = u'\\';
    WideString commandLine;
    std::vector<WideString> argv;  // argv[0] is the launcher's path
    bool registryCheck = true;
    std::vector<WideString> packageFolders;  // the "korvalen-" folders beside the launcher

    std::vector<StageSection> sections;  // the stages that ran, in run order

    // Each parameter's value and where it came from.
    std::vector<std::string> parameterLines;
    Json parameters = Json::object();

    RunOutcome outcome;

    // The section of `stage`; nothing when the stage did not run.
    const StageSection* section(RunStage stage) const;
    // The warnings of every section, in run order.
    std::vector<const Warning*> warnings() const;
    // How many warnings there are: those listed and those counted.
    std::size_t warningCount() const;
    // A full path as this system shows it.
    WideString shown(WideString path) const;
};

// Runs the launcher's stages for `input`, reading files through `files` and
// using `system` (the platform's COM and registry, none where it has neither)
// only for COM initialisation and the registration check.
RunExplanation explainRun(const ExplanationInput& input, FileReader& files,
                          WindowsInterface* system);

}  // namespace launcher::inspector
