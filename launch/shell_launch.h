// Starting the installer directly through the shell, and waiting for it.
#pragma once

#include <cstdint>
#include <optional>

#include "launch/installer_command.h"

namespace launcher {

// The shell request exactly as the launcher makes it.
ShellExecuteRequest shellRequestFor(const InstallerCommand& command);

// Waits without a time limit for `process` to end and returns its exit code;
// 1 when the wait does not report the end or the code cannot be read. Does not
// close the handle.
std::uint32_t waitForExitCode(WindowsInterface& windows, Handle process);

// The installer's exit code, or nothing when the shell refused the launch.
std::optional<std::uint32_t> launchThroughShell(WindowsInterface& windows,
                                                const InstallerCommand& command);

}  // namespace launcher
