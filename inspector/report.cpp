#include "inspector/report.h"

#include "platform/report_text.h"
#include "platform/utf8.h"
#include "resources/launcher_version.h"
#include "run/module_path.h"

namespace launcher::inspector {

std::string inspectorVersion() { return LAUNCHER_VERSION_TEXT; }

Json jsonDocumentHead() {
    Json head;
    head["schemaVersion"] = kJsonSchemaVersion;
    head["kvinspectVersion"] = inspectorVersion();
    return head;
}

void verdictJson(const RunOutcome& outcome, bool withStageNumber, Json& into) {
    const std::optional<RunStage> stage = outcome.failedStage;
    into["wouldLaunch"] = outcome.wouldLaunch;
    into["exitStatus"] = outcome.exitStatus() ? Json(*outcome.exitStatus()) : Json(nullptr);
    into["exitStatusFrom"] = outcome.exitStatusFrom();
    into["failingStage"] = stage ? Json(stageKey(*stage)) : Json(nullptr);
    if (withStageNumber)
        into["failingStageNumber"] = stage ? Json(stageNumber(*stage)) : Json(nullptr);
    into["reason"] = outcome.wouldLaunch ? Json(nullptr) : Json(outcome.reason);
    into["code"] = outcomeCode(outcome.code);
}

std::string codedReason(const RunOutcome& outcome) {
    return std::string(outcomeCode(outcome.code)) + ": " + outcome.reason;
}

std::string warningText(const Warning& warning, const RunExplanation& explanation) {
    std::string origin = "kvinspect";
    if (!warning.file.empty()) {
        origin = plainForReport(explanation.shown(moduleDirectory(explanation.launcherPath) +
                                                  u'\\' + utf16FromPosixBytes(warning.file)));
        if (warning.line != 0) origin += "(" + std::to_string(warning.line) + ")";
    }
    const WarningKindInfo kind = warningKindInfo(warning.kind);
    return joined({origin, ": ", severityName(kind.severity), " ", kind.code, ": ", kind.key, ": ",
                   warning.message()});
}

std::string countedWarningsText(WarningKind kind, std::size_t count) {
    return std::to_string(count) + " more " + std::string(warningKindKey(kind)) +
           (count == 1 ? " warning" : " warnings") + " about the atoms after the first " +
           std::to_string(kAtomsInDetail) + ", counted, not listed";
}

std::string pastLimitWarningsText(WarningKind kind, std::size_t count) {
    return std::to_string(count) + " more " + std::string(warningKindKey(kind)) +
           (count == 1 ? " warning" : " warnings") + " past the first " +
           std::to_string(kWarningsOfAKindListed) +
           " of that kind about one file, counted, not listed";
}

Json countedWarningsJson(const std::map<WarningKind, std::size_t>& counted) {
    Json byKind = Json::object();
    for (const auto& [kind, count] : counted) byKind[std::string(warningKindKey(kind))] = count;
    return byKind;
}

Json warningsJson(const std::vector<Warning>& warnings) {
    Json list = Json::array();
    for (const Warning& warning : warnings)
        list.push_back({{"kind", std::string(warningKindKey(warning.kind))},
                        {"code", std::string(warningKindCode(warning.kind))},
                        {"file", warning.file.empty()
                                     ? Json(nullptr)
                                     : Json(utf8FromUtf16(utf16FromPosixBytes(warning.file)))},
                        {"line", warning.line != 0 ? Json(warning.line) : Json(nullptr)},
                        {"message", warning.message()}});
    return list;
}

std::string textReport(const RunExplanation& in, LauncherChoice choice) {
    std::string out;
    const auto line = [&out](const std::string& text) { out += text + '\n'; };

    line("Launcher:      " + quotedForReport(in.shown(in.launcherPath)) +
         (choice == LauncherChoice::foundInDirectory ? " (the one .exe in the directory)" : ""));
    line("Command line:  " + plainForReport(in.commandLine));
    std::string arguments;
    for (std::size_t i = 1; i < in.argv.size(); ++i)
        arguments += (i == 1 ? "" : "  ") + std::to_string(i) + " " + quotedForReport(in.argv[i]);
    line("Arguments:     " + (arguments.empty() ? std::string("none") : arguments));
    line("");

    for (const StageSection& section : in.sections) {
        line("Stage " + std::to_string(stageNumber(section.stage)) + ", " +
             std::string(stageName(section.stage)) + ":" +
             (section.summary.empty() ? "" : " " + section.summary));
        for (const std::string& text : section.lines) line("  " + text);
        for (const Warning& warning : section.warnings) line(warningText(warning, in));
        for (const std::string& counted : section.countedLines()) line(counted);
    }
    line("Parameters:");
    for (const std::string& text : in.parameterLines) line("  " + text);

    line("");
    const RunOutcome& outcome = in.outcome;
    if (outcome.wouldLaunch) {
        line("Exit status: the installer's exit code (the launcher would start the installer), " +
             std::string(outcomeCode(outcome.code)));
    } else {
        line("Exit status: " + std::to_string(*outcome.exitStatus()) + ", at stage " +
             std::to_string(stageNumber(*outcome.failedStage)) + " (" +
             std::string(stageName(*outcome.failedStage)) + ")");
        line("Reason: " + codedReason(outcome));
    }
    const std::size_t warnings = in.warningCount();
    line("Warnings: " + (warnings == 0 ? std::string("none") : std::to_string(warnings)));
    return out;
}

std::string jsonReport(const RunExplanation& in, LauncherChoice choice) {
    Json document = jsonDocumentHead();
    Json& launcher = document["launcher"];
    launcher["path"] = utf8FromUtf16(in.shown(in.launcherPath));
    launcher["directory"] = utf8FromUtf16(in.shown(moduleDirectory(in.launcherPath)));
    launcher["fileName"] = utf8FromUtf16(moduleFileName(in.launcherPath));
    launcher["chosen"] = choice == LauncherChoice::given ? "given" : "found-in-directory";
    launcher["commandLine"] = utf8FromUtf16(in.commandLine);
    launcher["arguments"] = Json::array();
    for (std::size_t i = 1; i < in.argv.size(); ++i)
        launcher["arguments"].push_back(utf8FromUtf16(in.argv[i]));
    document["registryCheck"] = in.registryCheck ? "available" : "not-available";

    // Every stage by its key; null for those the run did not reach.
    for (const RunStageInfo& stage : kRunStages) {
        const StageSection* section = in.section(stage.stage);
        Json& member = document[std::string(stage.key)];
        member = section != nullptr ? section->facts : Json(nullptr);
        if (section == nullptr) continue;
        member["warnings"] = warningsJson(section->warnings);
        if (const auto counted = section->countedByKind(); !counted.empty())
            member["warningsCounted"] = countedWarningsJson(counted);
    }
    document["parameters"] = in.parameters;

    Json& result = document["result"];
    verdictJson(in.outcome, true, result);
    result["warningCount"] = in.warningCount();
    return document.dump(2) + '\n';
}

int inspectorExitStatus(const RunExplanation& explanation, bool strict) {
    if (!explanation.outcome.wouldLaunch) return kStatusWouldNotLaunch;
    return strict && explanation.warningCount() != 0 ? kStatusStrictWarnings : kStatusWouldLaunch;
}

std::string verdictText(const RunExplanation& explanation) {
    const RunOutcome& outcome = explanation.outcome;
    const std::size_t warnings = explanation.warningCount();
    const std::string count =
        warnings == 0 ? "no warnings"
                      : std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings");
    if (outcome.wouldLaunch) return "would launch (" + count + ")\n";
    return "would end with " + std::to_string(*outcome.exitStatus()) + " at stage " +
           std::to_string(stageNumber(*outcome.failedStage)) + " (" +
           std::string(stageName(*outcome.failedStage)) + ", " + count +
           "): " + codedReason(outcome) + "\n";
}

}  // namespace launcher::inspector
