#include "app/run_launcher.h"

#include <exception>

#include "launch/installer_command.h"
#include "launch/service_launch.h"
#include "launch/shell_launch.h"
#include "manifest/credential_scan.h"
#include "manifest/package_manifest.h"
#include "params/command_line_options.h"
#include "params/file_name_parameters.h"

namespace launcher {
namespace {

constexpr int kFailureStatus = 1;

int exitStatusFor(std::uint32_t exitCode) { return static_cast<int>(exitCode); }

void finished(RunObserver* observer, RunStage stage, const LaunchRequest& request) {
    if (observer != nullptr) observer->stageFinished(stage, request);
}

void routeTried(RunObserver* observer, LaunchRoute route) {
    if (observer != nullptr) observer->launchRouteTried(route);
}

EarlyExit earlyExitFor(OptionScanResult result) {
    switch (result) {
        case OptionScanResult::ok:
            break;
        case OptionScanResult::missingValue:
            return EarlyExit::optionMissingValue;
        case OptionScanResult::unsafeValue:
            return EarlyExit::optionUnsafeValue;
    }
    return EarlyExit::none;
}

}  // namespace

WideString moduleDirectory(const WideString& path) {
    const std::size_t lastBackslash = path.rfind(u'\\');
    return lastBackslash == WideString::npos ? path : path.substr(0, lastBackslash);
}

WideString moduleFileName(const WideString& path) {
    const std::size_t lastBackslash = path.rfind(u'\\');
    return lastBackslash == WideString::npos ? path : path.substr(lastBackslash + 1);
}

PreparedLaunch prepareLaunch(int argc, const char16_t* const* argv, WindowsInterface& windows,
                             RunObserver* observer) {
    PreparedLaunch prepared;
    LaunchRequest& request = prepared.request;
    const auto endWith = [&prepared](EarlyExit reason) -> PreparedLaunch& {
        prepared.earlyExit = reason;
        return prepared;
    };

    WideString ownPath;
    if (!windows.moduleFilePath(ownPath)) return endWith(EarlyExit::ownPathUnavailable);
    request.exeDirectory = moduleDirectory(ownPath);
    finished(observer, RunStage::ownDirectory, request);

    const OptionScanResult options = parseCommandLineOptions(argc, argv, request, observer);
    finished(observer, RunStage::optionScan, request);
    if (options != OptionScanResult::ok) return endWith(earlyExitFor(options));

    extractPassThroughArgs(windows.commandLine(), request);
    finished(observer, RunStage::passThroughText, request);

    if (request.oid.empty()) {
        applyFileNameParameters(request, moduleFileName(ownPath));
        finished(observer, RunStage::fileNameParameters, request);
    }

    {
        TagLineReader manifest(windows);
        const bool opened = openPackageManifest(request, manifest, observer);
        finished(observer, RunStage::manifestLocation, request);
        if (!opened) return endWith(EarlyExit::manifestNotFound);
        readPackageManifest(manifest, request, observer);
        finished(observer, RunStage::manifestReading, request);
    }
    if (request.installerExe.empty()) return endWith(EarlyExit::installerMissing);
    if (request.dp.empty()) return endWith(EarlyExit::codeNameMissing);

    scanCredentialRequirement(windows, request, observer);
    finished(observer, RunStage::credentialScan, request);
    return prepared;
}

LaunchRoute firstLaunchRoute(const LaunchRequest& request) {
    return request.requiresCurrentUserCredentials ? LaunchRoute::shell : LaunchRoute::service;
}

// Standard failures raised here end the run with status 1.
int runLaunchStage(WindowsInterface& windows, const LaunchRequest& request, RunObserver* observer) {
    try {
        const InstallerCommand command = buildInstallerArguments(request);
        if (firstLaunchRoute(request) == LaunchRoute::service) {
            routeTried(observer, LaunchRoute::service);
            if (auto exitCode = launchThroughService(windows, command, observer))
                return exitStatusFor(*exitCode);
        }
        routeTried(observer, LaunchRoute::shell);
        if (auto exitCode = launchThroughShell(windows, command)) return exitStatusFor(*exitCode);
        return kFailureStatus;
    } catch (const std::exception& failure) {
        if (observer != nullptr) observer->launchStageFailed(failure);
        return kFailureStatus;
    }
}

int runLauncher(int argc, const char16_t* const* argv, WindowsInterface& windows) {
    const PreparedLaunch prepared = prepareLaunch(argc, argv, windows);
    if (prepared.earlyExit != EarlyExit::none) return kFailureStatus;
    return runLaunchStage(windows, prepared.request);
}

}  // namespace launcher
