// The launcher's run: from the command line to the installer's exit code.
#pragma once

#include <optional>

#include "platform/windows_interface.h"
#include "run/launch_request.h"
#include "run/module_path.h"
#include "run/run_observer.h"

namespace launcher {

// Runs every stage in order and returns the process exit status: the
// installer's exit code, or 1 when the launcher cannot get that far.
int runLauncher(int argc, const char16_t* const* argv, WindowsInterface& windows);

struct PreparedLaunch {
    LaunchRequest request;
    // How a stage before the launch ends the run with status 1, if one does.
    // Its stage is the outcome's (outcomeStage).
    std::optional<Outcome> failure;
};

// Every stage before the launch, in the launcher's order: own directory,
// options, pass-through text, file-name parameters, manifest location and
// reading, the required fields, the credential scan. Stops at the first one
// that ends the run. runLauncher is this followed by runLaunchStage.
PreparedLaunch prepareLaunch(int argc, const char16_t* const* argv, WindowsInterface& windows,
                             RunObserver* observer = nullptr);

// The launch stage for a prepared request: the service route unless
// credentials are required, then the shell route; the installer's exit code,
// or 1. Standard failures raised on the way end it with 1.
int runLaunchStage(WindowsInterface& windows, const LaunchRequest& request,
                   RunObserver* observer = nullptr);

}  // namespace launcher
