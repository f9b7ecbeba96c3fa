/*
 * Turns the events of an explained run into report lines, adding them to the current section in
 * the shared progress_ as each stage reports. Atoms up to kAtomsInDetail get lines of their own;
 * later ones are only totalled, except the one whose credential line decides the route. The note
 * about a missing credential line depends on call order: the next atom, or the end of the scan,
 * closes the atom before it. The launch stage is worded apart from this, by launch(), from the
 * record and the seam.
 */
#include "inspector/run_explanation_text.h"

#include <algorithm>
#include <cstdint>

#include "app/run_wording.h"
#include "launch/service_launch.h"
#include "platform/backslash_path.h"
#include "platform/report_text.h"
#include "run/path_limit.h"

namespace launcher::inspector {
namespace {

std::string number(std::size_t value) { return std::to_string(value); }

// The launch stage's lines: the route, the command, what the stand-ins of the
// dry-run seam were handed.
class LaunchSectionText {
public:
    // Keeps only references, so it must not outlive the explanation, the record or the seam;
    // launch() uses it as a temporary within one statement.
    LaunchSectionText(const RunExplanation& explanation, const RunRecord& record,
                      const DryRunSeam& seam)
        : in_(explanation), record_(record), seam_(seam) {}

    void write(std::vector<std::string>& lines) const {
        const InstallerCommand& command = record_.command;
        lines.push_back("route: " + routeText());
        if (record_.failure && seam_.coInitializeResult)
            lines.push_back("CoInitialize returned " +
                            hexForReport(static_cast<std::uint32_t>(*seam_.coInitializeResult)));
        const bool tooLong = isLongerThanWindowsOpens(command.installerPath);
        const std::string length = reasons::longerThanWindowsOpens(command.installerPath);
        const bool opens = seam_.installerOpens.value_or(true);
        // What the record holds outranks the seam's answer, and no answer counts as opening. A
        // path over the limit that opened is told as found, with its length; one that did not
        // open, and that the record does not mark, is told as not opening.
        const std::string found = record_.installerTooLong  ? " (" + length + ")"
                                  : record_.installerFolder ? " (a folder)"
                                  : tooLong && opens        ? " (found; " + length + ")"
                                  : opens                   ? " (found)"
                                                            : " (does not open)";
        lines.push_back("installer: " + quotedForReport(in_.shown(command.installerPath)) + found);
        lines.push_back("arguments: " + quotedForReport(command.arguments));
        lines.push_back("working directory: " +
                        quotedForReport(in_.shown(command.workingDirectory)));
        if (seam_.serviceCall)
            lines.push_back("service call: file " + quotedForReport(seam_.serviceCall->file) +
                            ", arguments " + quotedForReport(seam_.serviceCall->arguments) +
                            ", directory " + quotedForReport(seam_.serviceCall->directory));
    }

private:
    // The first step of the lookup that failed ends the text, with its error number. A key that
    // opened but has no query status is given bare, like one whose value was read.
    std::string registryDetail() const {
        if (!seam_.registryLookup) return "the class identifier has no text form";
        const RegistryLookup& lookup = *seam_.registryLookup;
        const std::string key = "HKEY_CLASSES_ROOT\\" + plainForReport(lookup.subKey);
        if (lookup.openStatus != kErrorSuccess)
            return key + " does not open (error " + std::to_string(lookup.openStatus) + ")";
        if (lookup.queryStatus && *lookup.queryStatus != kErrorSuccess)
            return key + ": its default value does not read into " +
                   std::to_string(kRegistryValueBufferBytes) + " bytes (error " +
                   std::to_string(*lookup.queryStatus) + ")";
        return key;
    }

    // The order of the checks matters: a failure hides everything else, a requiring atom means the
    // shell whatever the registration, and without a registry check the recorded registration must
    // not be told as a fact.
    std::string routeText() const {
        if (record_.failure) return "the service route, which failed: " + *record_.failure;
        // requiringAtom counts from 0 and the report from 1, so a value of 0 is told as atom 1.
        if (record_.requiringAtom)
            return "shell, because atom " + number(*record_.requiringAtom + 1) + " (line " +
                   number(record_.requiringLine) + ") requires the current user's credentials";
        if (!in_.registryCheck)
            return "service if it is registered, else shell; the registration check is not "
                   "available on Linux";
        if (record_.registered && *record_.registered)
            return "service, registered at " + registryDetail() +
                   "; the shell if the service does not start the installer";
        return "shell, because the process-launch service is not registered: " + registryDetail();
    }

    const RunExplanation& in_;
    const RunRecord& record_;
    const DryRunSeam& seam_;
};

}  // namespace

void SectionText::optionValueTaken(int index, const char16_t* written, Parameter parameter,
                                   const WideString& value) {
    lines().push_back(wording::optionTaken(index, written, parameter, value));
}

void SectionText::optionScanEnded(OptionScanResult result, int index, const char16_t* written,
                                  const char16_t* /*following*/) {
    // The last argument is worked out before this line is added, so it is true only when the
    // section already held a line.
    lines().push_back(wording::optionScanEnded(result, index, written, !lines().empty()));
}

void SectionText::manifestLocationTried(std::size_t tryNumber, const WideString& relativePath,
                                        const WideString& path, bool opened) {
    // Kept for stageFinished, which adds the line for the second try when the number stayed at 1.
    manifestTries_ = tryNumber;
    lines().push_back(wording::manifestTry(tryNumber, relativePath, in_.shown(path), opened));
}

void SectionText::manifestLineMatched(std::size_t line, const ManifestLineMatch& match) {
    if (!atomCounted(match)) lines().push_back(wording::manifestLine(line, match));
}

void SectionText::atomFileTried(std::size_t index, const WideString& path, bool opened) {
    // Comes before the check of the index because the first counted atom must still close the last
    // one listed in detail. Otherwise that note would come late, or be lost when a later
    // credential line clears the flag.
    noteAtomWithoutCredentialLine();
    if (index >= kAtomsInDetail) return;
    atomLine(index, path, opened);
}

void SectionText::credentialLineRead(std::size_t index, std::size_t line, const WideString& value,
                                     bool required) {
    if (index >= kAtomsInDetail) {
        // Past the detail only the line that decides the route is told,
        // below its atom.
        if (!required) return;
        // atomFileTried listed nothing for this atom, so its line is made now from the path kept
        // in progress_.
        atomLine(index, progress_.countedPath, progress_.countedPathOpened);
    }
    lines().push_back("  " + wording::credentialLine(line, value, required));
    // Cleared last, since atomLine above may just have set it; otherwise a false note would follow
    // the credential line.
    awaitingCredentialLine_ = false;
}

void SectionText::stageSkipped(RunStage /*stage*/) {
    progress_.section.summary = wording::fileNameNotConsulted();
}

void SectionText::stageFinished(RunStage stage, const LaunchRequest& request) {
    // The stage's summary goes after its name, or below the lines of the
    // stages that list what they read.
    const std::string summary =
        wording::stageSummary(stage, request, moduleFileName(in_.launcherPath),
                              record_.installerLine)
            .value_or(std::string());
    switch (stage) {
        case RunStage::ownDirectory:
        case RunStage::passThroughText:
        case RunStage::fileNameParameters:
        case RunStage::requiredFields:
            progress_.section.summary = summary;
            break;
        case RunStage::optionScan:
        case RunStage::launch:
            break;
        case RunStage::manifestLocation:
            if (manifestTries_ == 1) lines().push_back("try 2: not needed");
            break;
        case RunStage::manifestReading:
            // Asked before the lines below are added, while an empty section still means that no
            // match was listed.
            if (lines().empty())
                lines().push_back("no line of the manifest carries one of its tags");
            if (progress_.atomLinesCounted != 0)
                lines().push_back(
                    number(progress_.atomLinesCounted) +
                    (progress_.atomLinesCounted == 1 ? " more <atom> line" : " more <atom> lines") +
                    " from line " + number(progress_.firstCountedLine) + " on: atoms " +
                    number(kAtomsInDetail + 1) + " to " + number(record_.atoms.size()) +
                    ", counted, not listed");
            lines().push_back(summary);
            break;
        case RunStage::credentialScan:
            credentialScanLines(request, summary);
            break;
    }
}

void SectionText::launch(const DryRunSeam& seam) const {
    LaunchSectionText(in_, record_, seam).write(progress_.section.lines);
}

void SectionText::atomLine(std::size_t index, const WideString& path, bool opened) {
    const RunRecord::Atom& atom = record_.atoms.at(index);
    lines().push_back(
        wording::atomTried(index + 1, atom.atom, atom.manifestLine, in_.shown(path), opened));
    awaitingCredentialLine_ = opened;
}

// Clears the flag as it goes, so a second call for the same atom adds nothing.
void SectionText::noteAtomWithoutCredentialLine() {
    if (awaitingCredentialLine_) lines().push_back("  no <RequiresCurrentUserCredentials> line");
    awaitingCredentialLine_ = false;
}

void SectionText::credentialScanLines(const LaunchRequest& request, const std::string& summary) {
    // The last atom tried has no successor to close it, so it is closed here, before other lines
    // come between.
    noteAtomWithoutCredentialLine();
    progress_.section.summary = "atom files in the installer directory " +
                                quotedForReport(beforeLastBackslash(request.installerExe));
    if (record_.atoms.empty()) lines().push_back("no atoms");
    const std::size_t listed = std::min(record_.atoms.size(), kAtomsInDetail);
    // Lists the detailed atoms the scan never reached. With 5 atoms, all within the detail, and 2
    // tried, index runs from 2 to 4 and the lines name atoms 3 to 5.
    for (std::size_t index = progress_.atomsTried; index < listed; ++index)
        lines().push_back("atom " + number(index + 1) + " " +
                          quotedForReport(record_.atoms[index].atom) + " (manifest line " +
                          number(record_.atoms[index].manifestLine) +
                          "): not read, the scan had ended");
    if (record_.atoms.size() > kAtomsInDetail) {
        // The check above keeps this subtraction from wrapping. With 10 atoms counted, 6 tried and
        // 4 opened, the line says 6 of 10 tried, 4 opened, 2 did not, and 4 not read.
        const std::size_t counted = record_.atoms.size() - kAtomsInDetail;
        lines().push_back(
            "atoms " + number(kAtomsInDetail + 1) + " to " + number(record_.atoms.size()) +
            ", counted, not listed: " + number(progress_.countedTried) + " of " + number(counted) +
            " tried (" + number(progress_.countedOpened) + " opened, " +
            number(progress_.countedTried - progress_.countedOpened) + " did not)" +
            (counted == progress_.countedTried ? std::string()
                                               : ", " + number(counted - progress_.countedTried) +
                                                     " not read, the scan had ended"));
    }
    lines().push_back(summary);
}

}  // namespace launcher::inspector
