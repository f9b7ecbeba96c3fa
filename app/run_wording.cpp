#include "app/run_wording.h"

#include "manifest/package_manifest.h"
#include "platform/report_text.h"
#include "run/failure_reasons.h"
#include "run/path_limit.h"

namespace launcher::wording {

const char* parameterName(Parameter parameter) {
    switch (parameter) {
        case Parameter::oid:
            return "oid";
        case Parameter::dp:
            return "dp";
        case Parameter::brand:
            return "brand";
        case Parameter::locale:
            break;
    }
    return "locale";
}

const char* routeName(LaunchRoute route) {
    switch (route) {
        case LaunchRoute::service:
            return "service";
        case LaunchRoute::shell:
            break;
    }
    return "shell";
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

std::string manifestLine(std::size_t lineNumber, const ManifestLineMatch& match) {
    const ManifestTagInfo* info = manifestTagInfo(match.tag);
    if (info == nullptr) return "line " + std::to_string(lineNumber);
    const std::string name(info->name);
    std::string effect;
    switch (info->rule) {
        case TagRule::lastWins:
            effect = name;
            break;
        case TagRule::firstNonEmptyWins:
            effect = !match.applied        ? "ignored, " + name + " is already set"
                     : match.value.empty() ? "empty, " + name + " stays empty"
                                           : name;
            break;
        case TagRule::trueSets:
            effect = match.applied ? name + " set" : "no effect, not \"true\"";
            break;
        case TagRule::appends:
            effect = name + " " + std::to_string(match.valueNumber);
            break;
    }
    return "line " + std::to_string(lineNumber) + " " + plainForReport(info->text) + " " +
           quotedForReport(match.value) + ": " + effect;
}

std::string atomTried(std::size_t number, const WideString& atom, std::size_t manifestLine,
                      const WideString& path, bool opened) {
    return "atom " + std::to_string(number) + " " + quotedForReport(atom) + " (manifest line " +
           std::to_string(manifestLine) + "): " + openedOrNot(path, opened);
}

std::string credentialLine(std::size_t lineNumber, const WideString& value, bool required) {
    return "line " + std::to_string(lineNumber) + " " + plainForReport(kCredentialsTag) + " " +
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

}  // namespace launcher::wording
