// Waiting for the started installer, shared by both launch routes.
#pragma once

#include <cstdint>

#include "platform/windows_interface.h"

namespace launcher {

class RunObserver;

// Waits without a time limit for `process` to end and returns its exit code;
// 1 when the wait does not report the end or the code cannot be read. Does not
// close the handle. `observer` hears how the installer ended.
std::uint32_t waitForExitCode(WindowsInterface& windows, Handle process,
                              RunObserver* observer = nullptr);

// The same, for a thread in a COM apartment: the wait dispatches the thread's
// messages meanwhile. A thread that owns windows (entering the apartment
// creates one) must keep doing so, or an installer that sends a message to
// every top-level window would wait for the launcher while it waits for it.
std::uint32_t waitForExitCodeDispatchingMessages(WindowsInterface& windows, Handle process,
                                                 RunObserver* observer = nullptr);

}  // namespace launcher
