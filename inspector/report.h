// The inspector's two reports of an inspection: text for people, one JSON
// document for pipelines. Both are UTF-8, and both walk the same sections.
#pragma once

#include <string>

#include "inspector/inspection.h"

namespace launcher::inspector {

// How the launcher's file name was chosen, for the reports.
enum class LauncherChoice { given, foundInDirectory };

std::string textReport(const Inspection& inspection, LauncherChoice choice);
std::string jsonReport(const Inspection& inspection, LauncherChoice choice);

// 0 when the launcher would start the installer, 1 when it would end with 1.
int inspectorExitStatus(const Inspection& inspection);

}  // namespace launcher::inspector
