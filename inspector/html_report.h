// A medium's report as one self-contained HTML page: a summary, the table of
// launchers and every warning with its help. The page loads nothing from
// anywhere and reads without scripts; its one small inline script only adds
// sorting by column and filtering by text to its tables.
#pragma once

#include <string>
#include <string_view>

#include "inspector/media.h"

namespace launcher::inspector {

// `text` (UTF-8) safe inside an element or a quoted attribute: & < > " and '
// as character references, every other byte as it is.
std::string htmlEscaped(std::string_view text);

std::string mediaHtmlReport(const MediaReport& media);

// Writes `bytes` to the file `path` names, made or emptied first; empty on
// success, else why not, as the system says it.
std::string writeReportFile(const WideString& path, const std::string& bytes);

}  // namespace launcher::inspector
