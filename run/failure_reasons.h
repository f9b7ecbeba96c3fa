// The one-sentence reasons for a run that ends with status 1, shared by every
// report that explains a run (kvinspect, the trace). UTF-8, each ending with a
// full stop; values are quoted as the reports quote them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wide_string.h"

namespace launcher::reasons {

std::string ownPathUnavailable();

// The value option `option` at argv[argumentIndex] has no usable value;
// `next` is the argument after it, when there is one.
std::string optionWithoutValue(const WideString& option, int argumentIndex,
                               const std::optional<WideString>& next);
std::string optionUnsafeValue(const WideString& option, int argumentIndex, const WideString& value);

// `triedPaths`: the same tries in full, in the same order.
std::string manifestNotFound(const std::vector<WideString>& triedRelativePaths,
                             const std::vector<WideString>& triedPaths);

// `lastInstallerLine`: the line of the last <InstallerEXE>, 0 when none.
std::string installerMissing(const WideString& manifestRelativePath, std::size_t lastInstallerLine);
std::string codeNameMissing(const WideString& manifestRelativePath);

// A standard failure (`what` is its message) ended the launch stage.
std::string launchStageFailed(const std::string& what);
// The shell would refuse an installer that does not open as a file.
std::string installerDoesNotOpen(const WideString& installerPath);
// The shell refused to start it; `error` is the system's error, worded.
std::string shellRefused(const WideString& installerPath, const std::string& error);
// The installer was started, but there was no process to wait on, or its
// exit code could not be read.
std::string exitCodeNotRead();
// The installer was started and waited on, but its exit code could not be read.
std::string exitCodeUnknown();
// The shell route refused an installer path longer than Windows opens.
std::string installerPathTooLong(const WideString& installerPath);

// Why a manifest yields nothing, in the words kvinspect uses: a UTF-8
// byte-order mark hides the first line's `tag`; the file looks like UTF-16;
// line `line` begins with `written`, which is `tag` in other letter case.
std::string byteOrderMarkHidesTag(std::u16string_view tag);
std::string looksLikeUtf16();
std::string tagInOtherLetterCase(std::size_t line, std::u16string_view written,
                                 std::u16string_view tag);

// "263 characters, longer than Windows opens": why a path of 260 characters
// or more counts as not opening (run/path_limit.h).
std::string longerThanWindowsOpens(const WideString& path);

}  // namespace launcher::reasons
