#include "launch/installer_wait.h"

namespace launcher {

namespace {

// A wait that does not report the process as ended must not be read as an
// exit code: the process would still count as active.
std::uint32_t exitCodeOnceEnded(WindowsInterface& windows, Handle process, bool ended) {
    std::uint32_t exitCode = 1;
    if (!ended || !windows.getExitCodeProcess(process, exitCode)) exitCode = 1;
    return exitCode;
}

}  // namespace

std::uint32_t waitForExitCode(WindowsInterface& windows, Handle process) {
    const bool ended = windows.waitForSingleObject(process, kInfinite) == kWaitObject0;
    return exitCodeOnceEnded(windows, process, ended);
}

std::uint32_t waitForExitCodeDispatchingMessages(WindowsInterface& windows, Handle process) {
    const bool ended = windows.coWaitForMultipleHandles(process, kInfinite) == kSOk;
    return exitCodeOnceEnded(windows, process, ended);
}

}  // namespace launcher
