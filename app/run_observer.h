// An optional listener to a launcher run: the stages tell it what they did,
// step by step, so that a tool can explain a run without re-deriving any of
// its rules. The launcher itself passes none and stays silent; every method
// does nothing unless overridden, and no stage depends on what it does.
#pragma once

#include <cstddef>
#include <exception>
#include <string_view>

#include "app/launch_request.h"
#include "manifest/package_manifest.h"
#include "params/command_line_options.h"

namespace launcher {

// The stages that end by reporting the record as it then stands.
enum class RunStage {
    ownDirectory,
    optionScan,
    passThroughText,
    fileNameParameters,  // only when the option scan left oid empty
    manifestLocation,
    manifestReading,
    credentialScan,
};

enum class LaunchRoute { service, shell };

class RunObserver {
public:
    virtual ~RunObserver() = default;

    // After each stage that ran, failing ones included.
    virtual void stageFinished(RunStage /*stage*/, const LaunchRequest& /*request*/) {}

    // Option scan: the value option at argv[argumentIndex] set `field` to `value`.
    virtual void optionValueTaken(int /*argumentIndex*/, std::u16string_view /*option*/,
                                  WideString LaunchRequest::* /*field*/,
                                  const WideString& /*value*/) {}
    // Option scan ended: at the offending option (missing or unsafe value), at
    // "/args", or at argc when it ran out of arguments.
    virtual void optionScanEnded(OptionScanResult /*result*/, int /*argumentIndex*/) {}

    // Manifest location: one try, relative to the launcher's directory and in
    // full, and whether it opened.
    virtual void manifestLocationTried(const WideString& /*relativePath*/,
                                       const WideString& /*path*/, bool /*opened*/) {}
    // Manifest reading: a line that one of the manifest's tags matched.
    virtual void manifestLineMatched(std::size_t /*lineNumber*/,
                                     const ManifestLineMatch& /*match*/) {}

    // Credential scan: atom file atoms[atomIndex] tried; then each of its
    // "<RequiresCurrentUserCredentials>" lines, `required` when it ends the scan.
    virtual void atomFileTried(std::size_t /*atomIndex*/, const WideString& /*path*/,
                               bool /*opened*/) {}
    virtual void credentialLineRead(std::size_t /*atomIndex*/, std::size_t /*lineNumber*/,
                                    const WideString& /*value*/, bool /*required*/) {}

    // Launch stage: a route begins; the service's registration was checked; a
    // failure ended the stage with status 1.
    virtual void launchRouteTried(LaunchRoute /*route*/) {}
    virtual void serviceRegistrationChecked(bool /*registered*/) {}
    virtual void launchStageFailed(const std::exception& /*failure*/) {}
};

}  // namespace launcher
