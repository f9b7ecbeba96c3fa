// The installer's path, argument string and working directory, shared by both
// launch routes.
#pragma once

#include "run/launch_request.h"

namespace launcher {

struct InstallerCommand {
    WideString installerPath;     // exeDirectory\installerExe, unquoted
    WideString arguments;         // [/oem] /dp X [/locale L] [args] ..\manifest
    WideString workingDirectory;  // exeDirectory; "E:\" for the root "E:"
};

// Returns the installer path and its argument string, with the working
// directory to start it in: the whole command, not the arguments alone.
InstallerCommand buildInstallerArguments(const LaunchRequest& request);

}  // namespace launcher
