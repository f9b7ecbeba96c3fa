#include "run/failure_reasons.h"

#include "platform/report_text.h"
#include "run/path_limit.h"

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

std::string manifestNotFound(const std::vector<WideString>& triedRelativePaths,
                             const std::vector<WideString>& triedPaths) {
    std::string tried;
    for (std::size_t i = 0; i < triedRelativePaths.size(); ++i) {
        tried += (tried.empty() ? "" : " nor ") + quotedForReport(triedRelativePaths[i]);
        if (i < triedPaths.size() && isLongerThanWindowsOpens(triedPaths[i]))
            tried += " (" + longerThanWindowsOpens(triedPaths[i]) + ")";
    }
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

std::string exitCodeUnknown() {
    return "The installer was started and has ended, but its exit code could not be read: "
           "exit code unknown.";
}

std::string installerPathTooLong(const WideString& installerPath) {
    return "The shell cannot start the installer " + quotedForReport(installerPath) +
           ": its path is " + longerThanWindowsOpens(installerPath) + ".";
}

std::string byteOrderMarkHidesTag(std::u16string_view tag) {
    return "The file starts with a UTF-8 byte-order mark, which the launcher reads as three "
           "characters, so the " +
           plainForReport(tag) + " line at its start does not count; save the file without it.";
}

std::string looksLikeUtf16() {
    return "The file looks like UTF-16 (every second byte is NUL), which the launcher reads byte "
           "by byte, so no tag in it matches; save it as 8-bit text (ASCII).";
}

std::string tagInOtherLetterCase(std::size_t line, std::u16string_view written,
                                 std::u16string_view tag) {
    return "Line " + std::to_string(line) + " begins with " + plainForReport(written) +
           ", which is not " + plainForReport(tag) +
           ": tags count only in their exact letter case.";
}

std::string longerThanWindowsOpens(const WideString& path) {
    return std::to_string(path.size()) + " characters, longer than Windows opens (" +
           std::to_string(kLongestWindowsPath) + " at most)";
}

std::string exitCodeNotRead() {
    return "The installer was started, but there was no process to wait on or its exit code "
           "could not be read.";
}

}  // namespace launcher::reasons
