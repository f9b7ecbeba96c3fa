// The launcher's run: from the command line to the installer's exit code.
#pragma once

#include "app/launch_request.h"
#include "app/run_observer.h"

namespace launcher {

// The characters before / after the last backslash of `path` (the whole path
// when it has none).
WideString moduleDirectory(const WideString& path);
WideString moduleFileName(const WideString& path);

// Runs every stage in order and returns the process exit status: the
// installer's exit code, or 1 when the launcher cannot get that far.
int runLauncher(int argc, const char16_t* const* argv, WindowsInterface& windows);

// Why the run ends with status 1 before its launch stage.
enum class EarlyExit {
    none,                // every stage before the launch succeeded
    ownPathUnavailable,  // the launcher's full own path cannot be read
    optionMissingValue,  // a value option without a usable value
    optionUnsafeValue,   // an "/oid", "/brand" or "/locale" value holding "\" or "/"
    manifestNotFound,    // neither manifest location opens
    installerMissing,    // the manifest gave no installer
    codeNameMissing,     // no "/dp" value and no code name in the manifest
};

struct PreparedLaunch {
    LaunchRequest request;
    EarlyExit earlyExit = EarlyExit::none;
};

// Every stage before the launch, in the launcher's order: own directory,
// options, pass-through text, file-name parameters, manifest location and
// reading, the required fields, the credential scan. Stops at the first one
// that ends the run. runLauncher is this followed by runLaunchStage.
PreparedLaunch prepareLaunch(int argc, const char16_t* const* argv, WindowsInterface& windows,
                             RunObserver* observer = nullptr);

// The route tried first: the shell when the package requires the current
// user's credentials, else the service.
LaunchRoute firstLaunchRoute(const LaunchRequest& request);

// The launch stage for a prepared request: the service route unless
// credentials are required, then the shell route; the installer's exit code,
// or 1. Standard failures raised on the way end it with 1.
int runLaunchStage(WindowsInterface& windows, const LaunchRequest& request,
                   RunObserver* observer = nullptr);

}  // namespace launcher
