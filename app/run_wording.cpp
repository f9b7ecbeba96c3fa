#include "app/run_wording.h"

#include "manifest/package_manifest.h"
#include "platform/utf8.h"
#include "run/failure_reasons.h"
#include "run/path_limit.h"

namespace launcher::wording {

const char* parameterName(Parameter parameter) {
    constexpr const char* kNames[] = {"oid", "dp", "brand", "locale"};
    return kNames[static_cast<std::size_t>(parameter)];
}

const char* routeName(LaunchRoute route) {
    constexpr const char* kNames[] = {"service", "shell"};
    return kNames[static_cast<std::size_t>(route)];
}

std::string optionTaken(int argumentIndex, const WideString& written, Parameter parameter,
                        const WideString& value) {
    return "argument " + std::to_string(argumentIndex) + " " + quotedForReport(written) + ": " +
           parameterName(parameter) + " = " + quotedForReport(value);
}

std::string optionScanEnded(OptionScanResult result, int argumentIndex, const WideString* argument,
                            bool anyTaken) {
    const std::string at = " (argument " + std::to_string(argumentIndex) + ")";
    const std::string word = argument != nullptr ? quotedForReport(*argument) : "";
    switch (result) {
        case OptionScanResult::missingValue:
            return word + at + " has no usable value";
        case OptionScanResult::unsafeValue:
            return word + at + " has a value holding \"\\\" or \"/\"";
        case OptionScanResult::ok:
            break;
    }
    if (argument != nullptr) return "ended at " + word + at;
    return anyTaken ? "ran out of arguments" : "no options";
}

std::string passThroughText(const WideString& args) {
    return args.empty() ? "none" : quotedForReport(args);
}

std::string fileNameParameters(const WideString& fileName,
                               const std::optional<FileNameParameters>& taken) {
    if (!taken)
        return quotedForReport(fileName) +
               " does not follow prefix-oid-brand-locale.extension; nothing taken";
    return quotedForReport(fileName) + " gives oid " + quotedForReport(taken->oid) + ", brand " +
           quotedForReport(taken->brand) + ", locale " + quotedForReport(taken->locale);
}

std::string fileNameNotConsulted() { return "not consulted, the option scan set oid"; }

namespace {

// opened "C:\…", or does not open "C:\…", with the reason when the path is
// too long to be tried.
std::string openedOrNot(const WideString& path, bool opened) {
    std::string text = (opened ? "opened " : "does not open ") + quotedForReport(path);
    if (!opened && isLongerThanWindowsOpens(path))
        text += ": " + reasons::longerThanWindowsOpens(path);
    return text;
}

}  // namespace

std::string manifestTry(std::size_t number, const WideString& relativePath, const WideString& path,
                        bool opened) {
    return "try " + std::to_string(number) + " " + quotedForReport(relativePath) + ": " +
           openedOrNot(path, opened);
}

std::string manifestLine(std::size_t lineNumber, const ManifestLineMatch& match,
                         std::size_t atomNumber) {
    std::string effect;
    switch (match.tag) {
        case ManifestTag::installerExe:
            effect = "installer";
            break;
        case ManifestTag::dpCodeName:
            effect = !match.applied        ? "ignored, dp is already set"
                     : match.value.empty() ? "empty, dp stays empty"
                                           : "dp";
            break;
        case ManifestTag::oem:
            effect = match.applied ? "oem set" : "no effect, not \"true\"";
            break;
        case ManifestTag::atom:
            effect = "atom " + std::to_string(atomNumber);
            break;
        case ManifestTag::none:
            break;
    }
    return "line " + std::to_string(lineNumber) + " " + plainForReport(manifestTagText(match.tag)) +
           " " + quotedForReport(match.value) + ": " + effect;
}

std::string atomTried(std::size_t number, const WideString& atom, std::size_t manifestLine,
                      const WideString& path, bool opened) {
    return "atom " + std::to_string(number) + " " + quotedForReport(atom) + " (manifest line " +
           std::to_string(manifestLine) + "): " + openedOrNot(path, opened);
}

std::string credentialLine(std::size_t lineNumber, const WideString& value, bool required) {
    return "line " + std::to_string(lineNumber) + " <RequiresCurrentUserCredentials> " +
           quotedForReport(value) + ": " +
           (required ? "credentials required" : "not \"true\", no effect");
}

std::string manifestFields(const LaunchRequest& request, std::size_t installerLine) {
    const std::size_t atoms = request.atoms.size();
    return "installer " + quotedForReport(request.installerExe) +
           (installerLine != 0 ? " (line " + std::to_string(installerLine) + ")" : "") + ", dp " +
           quotedForReport(request.dp) + ", oem " + (request.oem ? "yes" : "no") + ", " +
           std::to_string(atoms) + (atoms == 1 ? " atom" : " atoms");
}

std::string credentialsRequired(const LaunchRequest& request) {
    return std::string("credentials required: ") +
           (request.requiresCurrentUserCredentials ? "yes" : "no");
}

std::string requiredFields(const LaunchRequest& request) {
    return request.installerExe.empty() ? "no installer"
           : request.dp.empty()         ? "no dp"
                                        : "installer and dp present";
}

std::optional<std::string> stageSummary(RunStage stage, const LaunchRequest& request,
                                        const WideString& ownFileName, std::size_t installerLine) {
    switch (stage) {
        case RunStage::ownDirectory:
            return quotedForReport(request.exeDirectory);
        case RunStage::passThroughText:
            return passThroughText(request.args);
        case RunStage::fileNameParameters:
            return fileNameParameters(ownFileName, parseFileNameParameters(ownFileName));
        case RunStage::manifestReading:
            return manifestFields(request, installerLine);
        case RunStage::requiredFields:
            return requiredFields(request);
        case RunStage::credentialScan:
            return credentialsRequired(request);
        case RunStage::optionScan:
        case RunStage::manifestLocation:
        case RunStage::launch:
            break;
    }
    return std::nullopt;
}

}  // namespace launcher::wording
