#include "launch/installer_wait.h"

#include "run/run_observer.h"

namespace launcher {

namespace {

// A wait that does not report the process as ended must not be read as an
// exit code: the process would still count as active.
std::uint32_t exitCodeOnceEnded(WindowsInterface& windows, Handle process, bool ended,
                                RunObserver* observer) {
    std::uint32_t exitCode = 1;
    const bool read = ended && windows.getExitCodeProcess(process, exitCode);
    if (observer != nullptr)
        observer->installerEnded(read ? std::optional<std::uint32_t>(exitCode) : std::nullopt,
                                 true);
    tellRunEnded(observer, read ? Outcome::installerExited : Outcome::exitCodeUnknown);
    return read ? exitCode : 1;
}

}  // namespace

std::uint32_t waitForExitCode(WindowsInterface& windows, Handle process, RunObserver* observer) {
    const bool ended = windows.waitForSingleObject(process, kInfinite) == kWaitObject0;
    return exitCodeOnceEnded(windows, process, ended, observer);
}

std::uint32_t waitForExitCodeDispatchingMessages(WindowsInterface& windows, Handle process,
                                                 RunObserver* observer) {
    const bool ended = windows.coWaitForMultipleHandles(process, kInfinite) == kSOk;
    return exitCodeOnceEnded(windows, process, ended, observer);
}

}  // namespace launcher
