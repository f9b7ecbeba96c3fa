// The inspector's two reports of an explanation: text for people, one JSON
// document for pipelines. Both are UTF-8, and both walk the same sections.
#pragma once

#include <string>

#include "inspector/run_explanation.h"

namespace launcher::inspector {

// How the launcher's file name was chosen, for the reports.
enum class LauncherChoice { given, foundInDirectory };

std::string textReport(const RunExplanation& explanation, LauncherChoice choice);
std::string jsonReport(const RunExplanation& explanation, LauncherChoice choice);

// kvinspect's version: the launcher's, from its version block.
std::string inspectorVersion();

// The version of the JSON documents' layout, their "schemaVersion".
inline constexpr int kJsonSchemaVersion = 2;

// The members every JSON document starts with.
Json jsonDocumentHead();

// The verdict in JSON, added to `into`: whether it would launch, the exit
// status (1, or null when it is the installer's exit code, unknown here) and
// whose it is, the failing stage (with its number, `withStageNumber`) and the
// reason.
void verdictJson(const RunOutcome& outcome, bool withStageNumber, Json& into);

// A warning as the text reports print it, and the warnings as JSON.
std::string warningText(const Warning& warning);
Json warningsJson(const std::vector<Warning>& warnings);

// 0 when the launcher would start the installer, 1 when it would end with 1;
// `strict`: 1 as well when there is any warning.
int inspectorExitStatus(const RunExplanation& explanation, bool strict = false);

}  // namespace launcher::inspector
