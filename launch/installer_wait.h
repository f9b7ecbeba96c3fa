// Waiting for the started installer, shared by both launch routes.
#pragma once

#include <cstdint>

#include "platform/windows_interface.h"

namespace launcher {

// Waits without a time limit for `process` to end and returns its exit code;
// 1 when the wait does not report the end or the code cannot be read. Does not
// close the handle.
std::uint32_t waitForExitCode(WindowsInterface& windows, Handle process);

}  // namespace launcher
