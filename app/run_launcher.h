// The launcher's run: from the command line to the installer's exit code.
#pragma once

#include "app/launch_request.h"

namespace launcher {

// The characters before / after the last backslash of `path` (the whole path
// when it has none).
WideString moduleDirectory(const WideString& path);
WideString moduleFileName(const WideString& path);

// Runs every stage in order and returns the process exit status: the
// installer's exit code, or 1 when the launcher cannot get that far.
int runLauncher(int argc, const char16_t* const* argv, WindowsInterface& windows);

}  // namespace launcher
