#include "run/failure_reasons.h"

#include "platform/utf8.h"

namespace launcher::reasons {
namespace {

std::string atArgument(const WideString& option, int argumentIndex) {
    return quotedForReport(option) + " (argument " + std::to_string(argumentIndex) + ")";
}

}  // namespace

std::string ownPathUnavailable() { return "The launcher cannot read its own full path."; }

std::string optionWithoutValue(const WideString& option, int argumentIndex,
                               const std::optional<WideString>& next) {
    const std::string why =
        next ? "the next argument, " + quotedForReport(*next) + ", begins with \"/\""
             : std::string("it is the last argument");
    return "The option " + atArgument(option, argumentIndex) + " has no usable value: " + why + ".";
}

std::string optionUnsafeValue(const WideString& option, int argumentIndex,
                              const WideString& value) {
    return "The value " + quotedForReport(value) + " of the option " +
           atArgument(option, argumentIndex) +
           " holds \"\\\" or \"/\", which would lead out of the launcher's directory.";
}

std::string manifestNotFound(const std::vector<WideString>& triedRelativePaths) {
    std::string tried;
    for (const WideString& path : triedRelativePaths)
        tried += (tried.empty() ? "" : " nor ") + quotedForReport(path);
    return "Neither manifest location opens beside the launcher: " + tried + ".";
}

std::string installerMissing(const WideString& manifestRelativePath,
                             std::size_t lastInstallerLine) {
    if (lastInstallerLine == 0)
        return "The manifest " + quotedForReport(manifestRelativePath) +
               " has no <InstallerEXE> line.";
    return "The last <InstallerEXE> line of the manifest " + quotedForReport(manifestRelativePath) +
           " (line " + std::to_string(lastInstallerLine) + ") is empty.";
}

std::string codeNameMissing(const WideString& manifestRelativePath) {
    return "No \"/dp\" value was given and the manifest " + quotedForReport(manifestRelativePath) +
           " has no <DPCodeName> line with a value.";
}

std::string launchStageFailed(const std::string& what) {
    return "The launch stage failed before starting anything: " + what + ".";
}

std::string installerDoesNotOpen(const WideString& installerPath) {
    return "The installer " + quotedForReport(installerPath) +
           " does not open as a file, so the shell would refuse the launch.";
}

std::string shellRefused(const WideString& installerPath, const std::string& error) {
    return "The shell refused to start the installer " + quotedForReport(installerPath) +
           " (error " + error + ").";
}

std::string exitCodeNotRead() {
    return "The installer was started, but there was no process to wait on or its exit code "
           "could not be read.";
}

}  // namespace launcher::reasons
