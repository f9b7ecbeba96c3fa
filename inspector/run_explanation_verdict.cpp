#include "inspector/run_explanation_verdict.h"

#include <utility>

#include "platform/report_text.h"
#include "run/path_limit.h"

namespace launcher::inspector {
namespace {

// Whether the launch went to the process-launch service first, or may
// have where its registration cannot be checked.
bool serviceTried(const RunRecord& record, bool registryCheck) {
    return record.registered.has_value() && (*record.registered || !registryCheck);
}

// Why a registered service and then the shell would not start an installer
// whose path is longer than Windows opens: what is most likely, not certain.
std::string serviceCannotStartLongPath(const WideString& installerPath) {
    return "The installer path " + quotedForReport(installerPath) + " is " +
           reasons::longerThanWindowsOpens(installerPath) +
           ": the process-launch service most likely cannot start it (it starts programs with "
           "CreateProcessW, which takes no such path unless long paths are enabled on the "
           "system and the service declares that it handles them), and the shell is not asked.";
}

}  // namespace

void decideVerdict(const PreparedLaunch& prepared, const RunRecord& record,
                   const std::vector<HiddenTag>& manifestHidden,
                   const std::optional<std::string>& launcherProblem, RunExplanation& explanation) {
    RunOutcome& outcome = explanation.outcome;
    // A file that does not run as the launcher runs none of its stages.
    if (launcherProblem) {
        outcome.code = Outcome::notRunAsLauncher;
        outcome.failedStage = outcomeStage(outcome.code);
        outcome.reason = *launcherProblem + ", so Windows does not run it as the launcher: " +
                         quotedForReport(explanation.shown(explanation.launcherPath)) +
                         " starts nothing.";
        return;
    }
    // The stand-in installer's end is no real one: that a route started it
    // is the verdict.
    if (record.startedBy && !prepared.failure) {
        outcome.wouldLaunch = true;
        outcome.code = Outcome::installerExited;
        return;
    }
    outcome.code = record.outcome.value_or(Outcome::launchStageFailed);
    outcome.failedStage = outcomeStage(outcome.code);
    // Needed only where the launch stage ran, which built the command.
    const WideString installerPath = explanation.shown(record.command.installerPath);
    switch (outcome.code) {
        case Outcome::shellRefused:
            // The dry run's shell refuses only an installer that does not open.
            outcome.reason = reasons::installerDoesNotOpen(installerPath);
            break;
        case Outcome::installerPathTooLong:
            if (serviceTried(record, explanation.registryCheck)) {
                outcome.reason = serviceCannotStartLongPath(installerPath);
                break;
            }
            [[fallthrough]];
        default:
            outcome.reason = record.reason(prepared, installerPath).value_or(std::string());
            break;
    }
    if (std::optional<std::string> hidden = reasons::requiredFieldHidden(
            outcome.code, prepared.request, record.installerLine, manifestHidden))
        outcome.reason = std::move(*hidden);
}

}  // namespace launcher::inspector
