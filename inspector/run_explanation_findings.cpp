/*
 * Turns the events of a run into its warnings, the origin of each parameter and the outcome.
 * Events go on to warnings_ or origins_, and new warnings land in the section being written. The
 * observer told last moves that section into the explanation and only then updates progress_.last,
 * so stageFinished still sees its own stage's section and the request as the stage before left it.
 * Once the run is over, launch comes first, if preparation did not fail, and finish then works on
 * the completed sections.
 */
#include "inspector/run_explanation_findings.h"

#include "app/run_wording.h"
#include "inspector/run_explanation_verdict.h"
#include "inspector/superseded_warnings.h"
#include "params/file_name_parameters.h"
#include "platform/backslash_path.h"

namespace launcher::inspector {

void RunFindings::optionValueTaken(int index, const char16_t* /*written*/, Parameter parameter,
                                   const WideString& /*value*/) {
    origins_.optionTaken(index, parameter);
}

void RunFindings::manifestLocationTried(std::size_t /*tryNumber*/, const WideString& relativePath,
                                        const WideString& path, bool opened) {
    warnings_.manifestTried(relativePath, path, opened, warnings());
}

void RunFindings::pieceRead(const WideString& /*path*/, std::size_t line, std::size_t index,
                            std::u16string_view text) {
    warnings_.piece(line, index, text);
}

void RunFindings::manifestLineMatched(std::size_t line, const ManifestLineMatch& match) {
    if (match.tag == ManifestTag::dpCodeName && match.applied && !match.value.empty())
        origins_.dpFromManifest(line);
    warnings_.manifestLine(line, match);
}

void RunFindings::atomFileTried(std::size_t index, const WideString& path, bool opened) {
    warnings_.atomTried(index, path, opened, warnings(), counted(), pastLimit());
}

void RunFindings::credentialLineRead(std::size_t /*index*/, std::size_t line,
                                     const WideString& value, bool /*required*/) {
    warnings_.credentialLine(line, value);
}

void RunFindings::stageFinished(RunStage stage, const LaunchRequest& request) {
    RunOutcome& outcome = out_.outcome;
    switch (stage) {
        case RunStage::ownDirectory:
            warnings_.launcherFile(warnings());
            break;
        case RunStage::optionScan:
        case RunStage::requiredFields:
        case RunStage::launch:
            break;
        case RunStage::passThroughText:
            origins_.passThroughFinished(progress_.last, request);
            warnings_.commandLine(warnings());
            break;
        case RunStage::fileNameParameters: {
            const WideString name = moduleFileName(out_.launcherPath);
            if (!parseFileNameParameters(name)) {
                // The name gave no parameters, so this one warning, with the package folders as a
                // hint, replaces the checks and origins below.
                warnings().push_back(unnamedLauncher(name, out_.packageFolders));
                break;
            }
            warnings_.fileName(name, warnings());
            origins_.fileNameFinished(progress_.last, request);
            break;
        }
        case RunStage::manifestLocation:
            // An empty path leaves packageFolder unset.
            if (!request.manifestRelativePath.empty())
                outcome.packageFolder = beforeLastBackslash(request.manifestRelativePath);
            break;
        case RunStage::manifestReading:
            if (!request.installerExe.empty()) outcome.installerExe = request.installerExe;
            warnings_.manifestRead(request, warnings(), pastLimit());
            break;
        case RunStage::credentialScan:
            warnings_.credentialScanEnded(request, progress_.atomsTried, warnings(), counted(),
                                          pastLimit());
            outcome.requiresCurrentUserCredentials = request.requiresCurrentUserCredentials;
            break;
    }
}

void RunFindings::launch(const LaunchRequest& request) {
    const InstallerCommand& command = record_.command;
    RunOutcome& outcome = out_.outcome;
    // Only the two paths go through shown(); the arguments keep their backslashes, because the
    // installer receives them as they are.
    outcome.command = InstallerCommand{out_.shown(command.installerPath), command.arguments,
                                       out_.shown(command.workingDirectory)};
    // Where the registration cannot be checked, the run took the shell
    // only for want of it.
    const bool undecided = !out_.registryCheck && record_.registered.has_value();
    // When an atom requires credentials the registration is not checked, so `registered` is empty
    // and the route stays "shell" even without a registry.
    if (record_.startedBy)
        outcome.route = undecided ? "service-or-shell" : wording::routeName(*record_.startedBy);
    warnings_.launchValues(request, warnings());
}

void RunFindings::finish(const PreparedLaunch& prepared) {
    std::vector<std::vector<Warning>*> warnings;
    for (StageSection& section : out_.sections) warnings.push_back(&section.warnings);
    // Takes pointers to the sections' own lists, so that a warning can be dropped from whichever
    // stage holds it; out_.sections must not grow meanwhile.
    leaveOutSuperseded(warnings);
    const LaunchRequest& request = prepared.request;
    const bool manifestRead = out_.section(RunStage::manifestReading) != nullptr;
    origins_.report(request, manifestRead, out_.parameterLines, out_.parameters);
    if (origins_.dpSet(request)) out_.outcome.codeName = request.dp;
    decideVerdict(prepared, record_, warnings_.manifestHidden(), warnings_.launcherProblem(), out_);
}

}  // namespace launcher::inspector
