#include "launch/shell_launch.h"

#include "launch/installer_wait.h"
#include "platform/scoped_resources.h"
#include "run/path_limit.h"
#include "run/run_observer.h"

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

std::optional<std::uint32_t> launchThroughShell(WindowsInterface& windows,
                                                const InstallerCommand& command,
                                                RunObserver* observer) {
    // Windows' shell refuses such a path; Wine's would start it.
    if (isLongerThanWindowsOpens(command.installerPath)) {
        if (observer != nullptr) observer->installerPathTooLong(command.installerPath);
        tellRunEnded(observer, Outcome::installerPathTooLong);
        return std::nullopt;
    }
    // Opening a folder starts no process of its own: whatever the shell
    // handed back would not be the installer, and might never end.
    if (windows.isFolder(command.installerPath)) {
        if (observer != nullptr) observer->installerIsFolder(command.installerPath);
        tellRunEnded(observer, Outcome::installerIsFolder);
        return std::nullopt;
    }
    const ShellExecuteResult started = windows.shellExecute(shellRequestFor(command));
    ScopedHandle process(windows, started.process);
    if (!started.launched) {
        if (observer != nullptr) observer->installerRefused(started.error);
        tellRunEnded(observer, Outcome::shellRefused);
        return std::nullopt;
    }
    if (observer != nullptr) observer->installerStarted(LaunchRoute::shell);
    if (!process) {
        if (observer != nullptr) observer->installerEnded(std::nullopt, false);
        tellRunEnded(observer, Outcome::exitCodeNotRead);
        return 1;
    }
    return waitForExitCode(windows, process.get(), observer);
}

}  // namespace launcher
