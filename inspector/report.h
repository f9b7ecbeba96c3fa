// The inspector's two reports of an explanation: text for people, one JSON
// document for pipelines. Both are UTF-8, and both walk the same sections.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "inspector/run_explanation.h"

namespace launcher::inspector {

// How the launcher's file name was chosen, for the reports.
enum class LauncherChoice { given, foundInDirectory };

std::string textReport(const RunExplanation& explanation, LauncherChoice choice);
std::string jsonReport(const RunExplanation& explanation, LauncherChoice choice);

// kvinspect's version: the launcher's, from its version block.
std::string inspectorVersion();

// The version of the JSON documents' layout, their "schemaVersion"
// (3: the verdict's "code").
inline constexpr int kJsonSchemaVersion = 3;

// The members every JSON document starts with.
Json jsonDocumentHead();

// The verdict in JSON, added to `into`: whether it would launch, the exit
// status (1, or null when it is the installer's exit code, unknown here) and
// whose it is, the failing stage (with its number, `withStageNumber`), the
// reason and the outcome's code.
void verdictJson(const RunOutcome& outcome, bool withStageNumber, Json& into);

// The reason as the text reports print it: "KVL0006: The manifest ...".
std::string codedReason(const RunOutcome& outcome);

// A warning of `explanation` as the text reports print it, in the form that
// build tools print diagnostics and editors and problem matchers read:
// "FILE(LINE): warning CODE: KIND: text" ("...(5): warning KVI1012:
// missing-atom: ..."), FILE the full path as this system shows it ("FILE:
// warning ..." without a line; "kvinspect: warning ..." for what came from
// the command line). And the warnings as JSON.
std::string warningText(const Warning& warning, const RunExplanation& explanation);
Json warningsJson(const std::vector<Warning>& warnings);
// The warnings of one kind about the atoms past kAtomsInDetail, which are
// counted, not listed; and the counts as JSON, by kind.
std::string countedWarningsText(WarningKind kind, std::size_t count);
// The line for `count` warnings of `kind` past the first kWarningsOfAKindListed
// about one file.
std::string pastLimitWarningsText(WarningKind kind, std::size_t count);
Json countedWarningsJson(const std::map<WarningKind, std::size_t>& counted);

// kvinspect's exit statuses: each says something different, and none is one
// that another also means.
enum InspectorStatus : int {
    kStatusWouldLaunch = 0,     // would start the installer (with --strict: and no warning)
    kStatusWouldNotLaunch = 1,  // would end with 1 (with --media: at least one launcher would)
    kStatusUsage = 2,           // kvinspect's own arguments are wrong, or DIR cannot be read
    kStatusStrictWarnings = 3,  // --strict: would start the installer, but there are warnings
};

// kStatusWouldLaunch or kStatusWouldNotLaunch; with `strict`,
// kStatusStrictWarnings in place of kStatusWouldLaunch when there is any
// warning.
int inspectorExitStatus(const RunExplanation& explanation, bool strict = false);

// The verdict in one line, what --quiet prints: whether the launcher would
// start the installer, else the failing stage and the reason; the warnings'
// count.
std::string verdictText(const RunExplanation& explanation);

}  // namespace launcher::inspector
