// The words of the run's reports, in one place: how each stage's report line
// is worded, and the one-sentence reasons for a run that ends with status 1.
// kvinspect and the run trace say the same things in the same words: UTF-8,
// values quoted as the reports quote them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "params/command_line_options.h"
#include "params/file_name_parameters.h"
#include "run/launch_request.h"
#include "run/run_observer.h"

namespace launcher {

struct ManifestLineMatch;

// A line that holds one of the tags but does not count for it, and why (the
// end of a sentence: "line 1 holds it behind ..."); line 0 for the whole file.
struct HiddenTag {
    std::u16string_view tag;
    std::size_t line = 0;
    std::string why;
};

namespace wording {

const char* parameterName(Parameter parameter);  // "oid"
const char* routeName(LaunchRoute route);        // "service", "shell"

// argument 1 "/OID": oid = "17"
std::string optionTaken(int argumentIndex, std::u16string_view written, Parameter parameter,
                        const WideString& value);
// Where the scan ended; `argument` is argv[argumentIndex] when there is one.
std::string optionScanEnded(OptionScanResult result, int argumentIndex, const char16_t* argument,
                            bool anyTaken);
std::string passThroughText(const WideString& args);
// When the command line holds the pass-through marker in another letter case
// ("/ARGS "): what the launcher does with the text after it, and what to
// write instead. `scanEnd`: the argument the option scan ended at, null
// when it ran out of arguments.
std::optional<std::string> miscasedMarker(std::u16string_view commandLine, const char16_t* scanEnd);
std::string fileNameParameters(const WideString& fileName,
                               const std::optional<FileNameParameters>& taken);
std::string fileNameNotConsulted();
// When a segment of the launcher's file name ends like a copy's name ("de
// (1)"): what the launcher takes from it, and the name it was most likely
// meant to have.
std::optional<std::string> renamedCopy(const WideString& fileName);
// When the launcher's file name, read because no "/oid" was given, gives no
// package (an un-renamed kvlaunch.exe): how to name it. `packageFolders`, the
// "korvalen-" folders beside it, are each named with the launcher name they
// call for; without them (the run lists no folder) the sentence gives the
// rule that turns a folder's name into the launcher's.
std::string unnamedLauncher(const WideString& fileName,
                            const std::vector<WideString>* packageFolders);
// try 1 "korvalen-17-acme-de\kvatoms.xml": opened "C:\…\kvatoms.xml"
std::string manifestTry(std::size_t number, const WideString& relativePath, const WideString& path,
                        bool opened);
// line 4 <DPCodeName> "demo": dp
std::string manifestLine(std::size_t lineNumber, const ManifestLineMatch& match);
// atom 1 "core.xml" (manifest line 5): opened "C:\…\core.xml"
std::string atomTried(std::size_t number, const WideString& atom, std::size_t manifestLine,
                      const WideString& path, bool opened);
// installer "setup\setup.exe" (line 3), dp "demo", oem no, 2 atoms
std::string manifestFields(const LaunchRequest& request, std::size_t installerLine);
std::string requiredFields(const LaunchRequest& request);
std::string credentialLine(std::size_t lineNumber, const WideString& value, bool required);
std::string credentialsRequired(const LaunchRequest& request);

// Stage 9, the launch, as the trace tells it. The short ones are inline, so
// that the launcher, which carries the trace, does not grow for them.
inline std::string routeTried(LaunchRoute route) {
    return std::string("trying the ") + routeName(route) + " route";
}

inline std::string serviceRegistration(bool isRegistered) {
    return std::string("the process-launch service is ") +
           (isRegistered ? "registered" : "not registered");
}

inline std::string installerStarted(LaunchRoute route) {
    return std::string("the ") + routeName(route) + " started the installer";
}

std::string shellNotAsked(const WideString& installerPath);
// The same for an installer path that names a folder.
std::string shellNotAskedForFolder(const WideString& installerPath);

inline std::string launchFailed(const std::string& what) { return "failed: " + what; }

// The sentence that sums up what `stage` did once it finished, from the
// request as it left the stage: nothing for the stages whose events say it
// all. `ownFileName`: the launcher's file name, which the file-name stage
// reads; `installerLine`: the line of the <InstallerEXE> that stands.
std::optional<std::string> stageSummary(RunStage stage, const LaunchRequest& request,
                                        const WideString& ownFileName, std::size_t installerLine);

}  // namespace wording

// The reasons: each one sentence ending with a full stop.
namespace reasons {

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
// The shell route refused an installer path that names a folder.
std::string installerIsFolder(const WideString& installerPath);

// Why a line that holds a tag does not count for it, as the end of a
// sentence: a UTF-8 byte-order mark before the first line's tag; line `line`
// has `written`, which is `tag` misspelt; the file is UTF-16.
std::string hiddenBehindByteOrderMark();
std::string hiddenByMisspelling(std::size_t line, std::u16string_view written,
                                std::u16string_view tag, bool caseOnly);
std::string hiddenByUtf16();
// "differs from <DPCodeName> only in letter case, and tags are matched exactly"
std::string differsFrom(std::u16string_view tag, bool caseOnly);

// The sentence for a run that ends at the required fields (`outcome`, no
// installer or no code name) because the line meant for the missing field
// does not count (the first such line of its tag in `hidden`); nothing when
// none explains it, or for another outcome. `installerLine` as in
// installerMissing.
std::optional<std::string> requiredFieldHidden(Outcome outcome, const LaunchRequest& request,
                                               std::size_t installerLine,
                                               const std::vector<HiddenTag>& hidden);

// "263 characters, longer than Windows opens": why a path of 260 characters
// or more counts as not opening (run/path_limit.h).
std::string longerThanWindowsOpens(const WideString& path);

}  // namespace reasons
}  // namespace launcher
