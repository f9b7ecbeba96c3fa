#include "launch/installer_command.h"

namespace launcher {

WideString installerPathFor(const LaunchRequest& request) {
    return request.exeDirectory + u'\\' + request.installerExe;
}

InstallerCommand buildInstallerArguments(const LaunchRequest& request) {
    InstallerCommand command;
    command.installerPath = installerPathFor(request);
    command.workingDirectory = request.exeDirectory;
    // At the root of a drive the directory is "E:", which names the current
    // directory of drive E:, wherever that is: the root itself is "E:\".
    if (command.workingDirectory.size() == 2 && command.workingDirectory[1] == u':')
        command.workingDirectory += u'\\';

    // Every piece after "/oem" carries its own separating space and "/oem"
    // carries none, so without "/oem" the string begins with a space. That
    // space stays: installers are handed this exact string, and a command-line
    // parser skips white space before the first argument, so it changes none.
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
