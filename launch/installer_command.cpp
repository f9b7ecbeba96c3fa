#include "launch/installer_command.h"

namespace launcher {

InstallerCommand buildInstallerArguments(const LaunchRequest& request) {
    InstallerCommand command;
    command.installerPath = request.exeDirectory + u'\\' + request.installerExe;
    command.workingDirectory = request.exeDirectory;

    WideString& arguments = command.arguments;
    if (request.oem) arguments += u"/oem";
    arguments += u" /dp ";
    arguments += request.dp;
    if (!request.locale.empty()) {
        arguments += u" /locale ";
        arguments += request.locale;
    }
    if (!request.args.empty()) {
        arguments += u' ';
        arguments += request.args;
    }
    arguments += u" ..\\";
    arguments += request.manifestRelativePath;
    return command;
}

}  // namespace launcher
