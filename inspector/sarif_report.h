// kvinspect's findings as a SARIF 2.1.0 log, the form code-scanning services,
// editors and build pipelines read: one run whose tool is kvinspect, at the
// launcher's version, with a rule for every code of the diagnostics list, a
// result for every warning (at its file and line) and one for the run's
// outcome where the launcher would end with 1.
//
// The files are named relative to the launcher's directory, the medium's
// root, through the base "MEDIUM" (originalUriBaseIds gives its absolute
// file URI); a file outside it by an absolute file URI. A finding about a
// file as a whole (its name, what it is) and the run's outcome, which is the
// launcher's, are placed at the start of that file (byte 0).
#pragma once

#include <string>
#include <string_view>

#include "inspector/media.h"
#include "inspector/run_explanation.h"

namespace launcher::inspector {

inline constexpr char kSarifMediumBase[] = "MEDIUM";

// The log of one launcher's explanation; `exitStatus` is kvinspect's.
std::string sarifReport(const RunExplanation& explanation, int exitStatus);
// The log of a medium: every launcher's results, each naming its launcher
// (properties.launcher).
std::string mediaSarifReport(const MediaReport& media, int exitStatus);

// A full path (a Windows one, C:\x, \\server\share\x or \\?\C:\x; or
// a Linux one, which starts with "/") as a file URI, every character other
// than letters, digits and "-._~" percent-encoded as UTF-8; "." and ".."
// taken away as Windows does. With `folder`, it ends in "/".
std::string fileUri(std::string_view path, bool folder = false);

}  // namespace launcher::inspector
