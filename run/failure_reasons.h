// The one-sentence reasons for a run that ends with status 1, shared by every
// report that explains a run (kvinspect, the trace). UTF-8, each ending with a
// full stop; values are quoted as the reports quote them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_reader.h"

namespace launcher::reasons {

std::string ownPathUnavailable();

// The value option `option` at argv[argumentIndex] has no usable value;
// `next` is the argument after it, when there is one.
std::string optionWithoutValue(const WideString& option, int argumentIndex,
                               const std::optional<WideString>& next);
std::string optionUnsafeValue(const WideString& option, int argumentIndex, const WideString& value);

std::string manifestNotFound(const std::vector<WideString>& triedRelativePaths);

// `lastInstallerLine`: the line of the last <InstallerEXE>, 0 when none.
std::string installerMissing(const WideString& manifestRelativePath, std::size_t lastInstallerLine);
std::string codeNameMissing(const WideString& manifestRelativePath);

// A standard failure (`what` is its message) ended the launch stage.
std::string launchStageFailed(const std::string& what);
// The shell would refuse an installer that does not open as a file.
std::string installerDoesNotOpen(const WideString& installerPath);
// The shell refused to start it; `error` is the system's error, worded.
std::string shellRefused(const WideString& installerPath, const std::string& error);
// The installer was started, but its exit code could not be read.
std::string exitCodeNotRead();

}  // namespace launcher::reasons
