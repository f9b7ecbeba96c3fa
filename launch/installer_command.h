// The installer's command, built from the request: shared by both launch
// routes.
#pragma once

#include "run/installer_command.h"
#include "run/launch_request.h"

namespace launcher {

// Returns the installer path and its argument string, with the working
// directory to start it in: the whole command, not the arguments alone.
InstallerCommand buildInstallerArguments(const LaunchRequest& request);

// The command's installer path alone, as soon as the manifest has named the
// installer: for what looks at it before the launch stage, which may never
// come.
WideString installerPathFor(const LaunchRequest& request);

}  // namespace launcher
