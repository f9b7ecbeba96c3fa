#include "launch/shell_launch.h"

#include "platform/scoped_resources.h"

namespace launcher {

ShellExecuteRequest shellRequestFor(const InstallerCommand& command) {
    ShellExecuteRequest request;
    request.mask = kSeeMaskNoCloseProcess | kSeeMaskNoAsync | kSeeMaskFlagNoUi;
    request.verb = u"open";
    request.file = command.installerPath;
    request.parameters = command.arguments;
    request.directory = command.workingDirectory;
    request.show = kSwShowNormal;
    return request;
}

std::uint32_t waitForExitCode(WindowsInterface& windows, Handle process) {
    // A wait that does not report the process as ended must not be read as an
    // exit code: the process would still count as active.
    if (windows.waitForSingleObject(process, kInfinite) != kWaitObject0) return 1;
    std::uint32_t exitCode = 1;
    if (!windows.getExitCodeProcess(process, exitCode)) exitCode = 1;
    return exitCode;
}

std::optional<std::uint32_t> launchThroughShell(WindowsInterface& windows,
                                                const InstallerCommand& command) {
    Handle started = Handle::none;
    const bool launched = windows.shellExecute(shellRequestFor(command), started);
    ScopedHandle process(windows, started);
    if (!launched) return std::nullopt;
    if (!process) return 1;
    return waitForExitCode(windows, process.get());
}

}  // namespace launcher
