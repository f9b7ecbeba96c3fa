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

// The launch stage: service route unless credentials are required, then the
// shell route. Standard failures raised here end the run with status 1.
int launchInstaller(WindowsInterface& windows, const LaunchRequest& request) {
    try {
        const InstallerCommand command = buildInstallerArguments(request);
        if (!request.requiresCurrentUserCredentials) {
            if (auto exitCode = launchThroughService(windows, command))
                return exitStatusFor(*exitCode);
        }
        if (auto exitCode = launchThroughShell(windows, command)) return exitStatusFor(*exitCode);
        return kFailureStatus;
    } catch (const std::exception&) {
        return kFailureStatus;
    }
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

int runLauncher(int argc, const char16_t* const* argv, WindowsInterface& windows) {
    LaunchRequest request;

    WideString ownPath;
    if (!windows.moduleFilePath(ownPath)) return kFailureStatus;
    request.exeDirectory = moduleDirectory(ownPath);

    if (parseCommandLineOptions(argc, argv, request) != OptionScanResult::ok) return kFailureStatus;
    extractPassThroughArgs(windows.commandLine(), request);
    if (request.oid.empty()) applyFileNameParameters(request, moduleFileName(ownPath));

    {
        TagLineReader manifest(windows);
        if (!openPackageManifest(request, manifest)) return kFailureStatus;
        readPackageManifest(manifest, request);
    }
    if (request.installerExe.empty() || request.dp.empty()) return kFailureStatus;

    scanCredentialRequirement(windows, request);
    return launchInstaller(windows, request);
}

}  // namespace launcher
