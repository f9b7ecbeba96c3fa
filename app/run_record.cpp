#include "app/run_record.h"

#include "app/run_wording.h"
#include "manifest/package_manifest.h"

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

std::optional<std::string> RunRecord::stageFailureReason(const PreparedLaunch& prepared) const {
    const LaunchRequest& request = prepared.request;
    if (!prepared.failedStage) {
        if (failure) return reasons::launchStageFailed(*failure);
        return std::nullopt;
    }
    switch (*prepared.failedStage) {
        case RunStage::ownDirectory:
            return reasons::ownPathUnavailable();
        case RunStage::optionScan: {
            const WideString option(optionEndWritten != nullptr ? optionEndWritten : u"");
            const std::optional<WideString> next =
                optionEndFollowing != nullptr ? std::optional<WideString>(optionEndFollowing)
                                              : std::nullopt;
            if (optionResult == OptionScanResult::unsafeValue)
                return reasons::optionUnsafeValue(option, optionEnd, next.value_or(WideString()));
            return reasons::optionWithoutValue(option, optionEnd, next);
        }
        case RunStage::manifestLocation:
            return reasons::manifestNotFound(triedManifests, triedManifestPaths);
        case RunStage::requiredFields:
            if (request.installerExe.empty())
                return reasons::installerMissing(request.manifestRelativePath, installerLine);
            return reasons::codeNameMissing(request.manifestRelativePath);
        case RunStage::passThroughText:
        case RunStage::fileNameParameters:
        case RunStage::manifestReading:
        case RunStage::credentialScan:
        case RunStage::launch:
            break;
    }
    return std::nullopt;
}

}  // namespace launcher
