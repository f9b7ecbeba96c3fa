// The raw command line of a launcher run, quoted as the usual callers quote it.
#pragma once

#include <vector>

#include "platform/wide_string.h"

namespace launcher::inspector {

// The raw command line that a caller quoting the usual way would give the
// launcher: its path in double quotes, then each argument after one space,
// quoted when it is empty or holds a space, a tab or a double quote.
WideString rawCommandLineFor(const WideString& launcherPath,
                             const std::vector<WideString>& arguments);

}  // namespace launcher::inspector
