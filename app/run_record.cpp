#include "app/run_record.h"

#include "app/run_wording.h"
#include "manifest/package_manifest.h"
#include "platform/windows_code_text.h"

namespace launcher {

void RunRecord::ownPathKnown(const WideString& path) { ownPath = path; }

void RunRecord::optionScanEnded(OptionScanResult result, int argumentIndex, const char16_t* written,
                                const char16_t* following) {
    optionResult = result;
    optionEnd = argumentIndex;
    optionEndWritten = written;
    optionEndFollowing = following;
}

void RunRecord::manifestLocationTried(std::size_t /*tryNumber*/, const WideString& relativePath,
                                      const WideString& path, bool /*opened*/) {
    triedManifests.push_back(relativePath);
    triedManifestPaths.push_back(path);
}

void RunRecord::manifestLineMatched(std::size_t lineNumber, const ManifestLineMatch& match) {
    if (match.tag == ManifestTag::installerExe) installerLine = lineNumber;
    if (match.tag == ManifestTag::oem && match.applied && oemLine == 0) oemLine = lineNumber;
    if (match.tag == ManifestTag::atom) atoms.push_back({match.value, lineNumber});
}

void RunRecord::credentialLineRead(std::size_t atomIndex, std::size_t lineNumber,
                                   const WideString& /*value*/, bool required) {
    if (!required) return;
    requiringAtom = atomIndex;
    requiringLine = lineNumber;
}

void RunRecord::installerCommandBuilt(const InstallerCommand& built) { command = built; }

void RunRecord::launchRouteTried(LaunchRoute route) { routesTried.push_back(route); }

void RunRecord::serviceRegistrationChecked(bool isRegistered) { registered = isRegistered; }

void RunRecord::installerStarted(LaunchRoute route) { startedBy = route; }

void RunRecord::installerPathTooLong(const WideString& /*installerPath*/) {
    installerTooLong = true;
}

void RunRecord::installerIsFolder(const WideString& /*installerPath*/) { installerFolder = true; }

void RunRecord::installerRefused(std::uint32_t systemError) { refusalError = systemError; }

void RunRecord::installerEnded(std::optional<std::uint32_t> exitCode, bool waitedFor) {
    exitCodeRead = exitCode.has_value();
    waited = waitedFor;
}

void RunRecord::launchStageFailed(const std::exception& launchFailure) {
    failure = launchFailure.what();
}

std::optional<std::string> RunRecord::reason(const PreparedLaunch& prepared,
                                             const WideString& installerPath) const {
    if (!outcome) return std::nullopt;
    const LaunchRequest& request = prepared.request;
    switch (*outcome) {
        case Outcome::installerExited:
        case Outcome::notRunAsLauncher:  // kvinspect's own finding, in its words
            break;
        case Outcome::ownPathUnavailable:
            return reasons::ownPathUnavailable();
        case Outcome::optionWithoutValue:
        case Outcome::optionUnsafeValue: {
            const WideString option(optionEndWritten != nullptr ? optionEndWritten : u"");
            const std::optional<WideString> next =
                optionEndFollowing != nullptr ? std::optional<WideString>(optionEndFollowing)
                                              : std::nullopt;
            if (*outcome == Outcome::optionUnsafeValue)
                return reasons::optionUnsafeValue(option, optionEnd, next.value_or(WideString()));
            return reasons::optionWithoutValue(option, optionEnd, next);
        }
        case Outcome::manifestNotFound:
            return reasons::manifestNotFound(triedManifests, triedManifestPaths);
        case Outcome::installerMissing:
            return reasons::installerMissing(request.manifestRelativePath, installerLine);
        case Outcome::codeNameMissing:
            return reasons::codeNameMissing(request.manifestRelativePath);
        case Outcome::launchStageFailed:
            return reasons::launchStageFailed(failure.value_or(std::string()));
        case Outcome::installerPathTooLong:
            return reasons::installerPathTooLong(installerPath);
        case Outcome::installerIsFolder:
            return reasons::installerIsFolder(installerPath);
        case Outcome::shellRefused:
            return reasons::shellRefused(installerPath, win32ErrorText(refusalError));
        case Outcome::exitCodeNotRead:
            return reasons::exitCodeNotRead();
        case Outcome::exitCodeUnknown:
            return reasons::exitCodeUnknown();
    }
    return std::nullopt;
}

}  // namespace launcher
