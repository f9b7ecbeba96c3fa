/*
 * Builds one LaunchRequest stage by stage, then starts the installer from it through the service
 * or the shell. Later stages rely on what earlier ones filled in: the file name supplies
 * parameters only when the options gave no oid, and the manifest is looked for after both. A stage
 * that ends the run sets the failure, and the launch stage must not follow then. The observer may
 * be absent, and the same stages run without it.
 */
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

// Windows exit codes use all 32 bits, so one above 0x7FFFFFFF comes back negative: 0xFFFFFFFF
// becomes -1 with the same bits.
int exitStatusFor(std::uint32_t exitCode) { return static_cast<int>(exitCode); }

void finished(RunObserver* observer, RunStage stage, const LaunchRequest& request) {
    if (observer != nullptr) observer->stageFinished(stage, request);
}

void routeTried(RunObserver* observer, LaunchRoute route) {
    if (observer != nullptr) observer->launchRouteTried(route);
}

// Ends the run before the launch, for `outcome`.
PreparedLaunch& failed(PreparedLaunch& prepared, Outcome outcome, RunObserver* observer) {
    prepared.failure = outcome;
    tellRunEnded(observer, outcome);
    return prepared;
}

}  // namespace

PreparedLaunch prepareLaunch(int argc, const char16_t* const* argv, WindowsInterface& windows,
                             RunObserver* observer) {
    // Every return gives back `prepared` itself, so that it is built in place
    // and never copied.
    PreparedLaunch prepared;
    LaunchRequest& request = prepared.request;

    WideString ownPath;
    if (!windows.moduleFilePath(ownPath))
        return failed(prepared, Outcome::ownPathUnavailable, observer);
    // Started through an 8.3 name, the path holds that name, and the file name
    // no longer carries the package parameters: use the long form when the
    // system gives it.
    WideString longPath;
    if (windows.longPathName(ownPath, longPath) && !longPath.empty()) ownPath = longPath;
    request.exeDirectory = moduleDirectory(ownPath);
    if (observer != nullptr) observer->ownPathKnown(ownPath);
    finished(observer, RunStage::ownDirectory, request);

    const OptionScanResult options = parseCommandLineOptions(argc, argv, request, observer);
    // Told before the result is checked, so that the observer also gets the request as a failing
    // scan left it.
    finished(observer, RunStage::optionScan, request);
    if (options != OptionScanResult::ok)
        return failed(prepared,
                      options == OptionScanResult::unsafeValue ? Outcome::optionUnsafeValue
                                                               : Outcome::optionWithoutValue,
                      observer);

    // Taken from the raw command line, not from argv, because argv has lost the quotes that the
    // installer must still receive, as in --name "a b".
    extractPassThroughArgs(windows.commandLine(), request);
    finished(observer, RunStage::passThroughText, request);

    // An empty value after /oid counts as no oid, so the file name is used then too.
    if (request.oid.empty()) {
        applyFileNameParameters(request, moduleFileName(ownPath));
        finished(observer, RunStage::fileNameParameters, request);
    } else if (observer != nullptr) {
        observer->stageSkipped(RunStage::fileNameParameters);
    }

    {
        // The block ends the reader's life before the credential scan goes on to the atom files.
        TagLineReader manifest(windows);
        const bool opened = openPackageManifest(request, manifest, observer);
        finished(observer, RunStage::manifestLocation, request);
        if (!opened) return failed(prepared, Outcome::manifestNotFound, observer);
        readPackageManifest(manifest, request, observer);
        finished(observer, RunStage::manifestReading, request);
    }
    finished(observer, RunStage::requiredFields, request);
    // Checked only now because the manifest is the last source of either field; /dp may already
    // have given the code name. With both empty, the outcome is installerMissing.
    if (request.installerExe.empty()) return failed(prepared, Outcome::installerMissing, observer);
    if (request.dp.empty()) return failed(prepared, Outcome::codeNameMissing, observer);

    scanCredentialRequirement(windows, request, observer);
    finished(observer, RunStage::credentialScan, request);
    return prepared;
}

// Standard failures raised here end the run with status 1. Each route tells
// how the run ends where it gets there.
int runLaunchStage(WindowsInterface& windows, const LaunchRequest& request, RunObserver* observer) {
    try {
        const InstallerCommand command = buildInstallerArguments(request);
        if (observer != nullptr) observer->installerCommandBuilt(command);
        // Required credentials rule the service out altogether. Otherwise an empty result from it
        // falls through to the shell, while an exit code of 0 is a result and returns, since the
        // optional is tested and not the number.
        if (!request.requiresCurrentUserCredentials) {
            routeTried(observer, LaunchRoute::service);
            if (auto exitCode = launchThroughService(windows, command, observer))
                return exitStatusFor(*exitCode);
        }
        routeTried(observer, LaunchRoute::shell);
        if (auto exitCode = launchThroughShell(windows, command, observer))
            return exitStatusFor(*exitCode);
        return kFailureStatus;
    } catch (const std::exception& failure) {
        if (observer != nullptr) observer->launchStageFailed(failure);
        tellRunEnded(observer, Outcome::launchStageFailed);
        return kFailureStatus;
    }
}

int runLauncher(int argc, const char16_t* const* argv, WindowsInterface& windows) {
    const PreparedLaunch prepared = prepareLaunch(argc, argv, windows);
    // After a failure the request may be only partly filled, so it must not reach the launch
    // stage.
    if (prepared.failure) return kFailureStatus;
    return runLaunchStage(windows, prepared.request);
}

}  // namespace launcher
