// What the launch stage hands the installer: its path, argument string and
// working directory, the same for both routes. Built once by the launch
// stage (launch/installer_command.h) and announced to the run's observer.
#pragma once

#include "platform/wide_string.h"

namespace launcher {

struct InstallerCommand {
    WideString installerPath;     // exeDirectory\installerExe, unquoted
    WideString arguments;         // [/oem] /dp X [/locale L] [args] ..\manifest
    WideString workingDirectory;  // exeDirectory; "E:\" for the root "E:"
};

}  // namespace launcher
