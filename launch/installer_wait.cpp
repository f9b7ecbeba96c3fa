#include "launch/installer_wait.h"

namespace launcher {

std::uint32_t waitForExitCode(WindowsInterface& windows, Handle process) {
    // A wait that does not report the process as ended must not be read as an
    // exit code: the process would still count as active.
    if (windows.waitForSingleObject(process, kInfinite) != kWaitObject0) return 1;
    std::uint32_t exitCode = 1;
    if (!windows.getExitCodeProcess(process, exitCode)) exitCode = 1;
    return exitCode;
}

}  // namespace launcher
