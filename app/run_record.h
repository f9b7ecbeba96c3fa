// What a run told its observer, kept for the reports that explain it
// (kvinspect, the run trace): the facts that their sentences and the final
// reason are made of. Reports derive from it; an override calls the
// RunRecord method first.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/run_launcher.h"
#include "params/command_line_options.h"

namespace launcher {

class RunRecord : public RunObserver {
public:
    // `argv`: the run's argument vector, argv[0] its program path.
    explicit RunRecord(std::vector<WideString> argv) : argv_(std::move(argv)) {}

    void optionScanEnded(OptionScanResult result, int argumentIndex) override;
    void manifestLocationTried(const WideString& relativePath, const WideString& path,
                               bool opened) override;
    void manifestLineMatched(std::size_t lineNumber, const ManifestLineMatch& match) override;
    void credentialLineRead(std::size_t atomIndex, std::size_t lineNumber, const WideString& value,
                            bool required) override;
    void launchRouteTried(LaunchRoute route) override;
    void serviceRegistrationChecked(bool registered) override;
    void installerStarted(LaunchRoute route) override;
    void installerPathTooLong(const WideString& installerPath) override;
    void launchStageFailed(const std::exception& failure) override;

    // argv[index], or nothing past its end.
    const WideString* argument(std::size_t index) const {
        return index < argv_.size() ? &argv_[index] : nullptr;
    }
    const std::vector<WideString>& argv() const { return argv_; }

    // The sentence for a run that a stage ended with 1: one before the launch
    // (`prepared.failedStage`), or a standard failure in the launch stage.
    // Nothing when neither happened.
    std::optional<std::string> stageFailureReason(const PreparedLaunch& prepared) const;

    struct Atom {
        WideString atom;
        std::size_t manifestLine = 0;
    };

    OptionScanResult optionResult = OptionScanResult::ok;
    int optionEnd = 0;                           // argv index where the option scan ended
    std::vector<WideString> triedManifests;      // relative paths, in order
    std::vector<WideString> triedManifestPaths;  // the same in full
    std::size_t installerLine = 0;               // the line of the <InstallerEXE> that stands
    std::size_t oemLine = 0;                     // the first line that set oem
    std::vector<Atom> atoms;                     // the manifest's atoms, in order
    std::optional<std::size_t> requiringAtom;    // the atom whose credential line ended the scan
    std::size_t requiringLine = 0;               // and that line
    std::vector<LaunchRoute> routesTried;
    std::optional<bool> registered;        // when the registration was checked
    std::optional<LaunchRoute> startedBy;  // the route that started the installer
    bool installerTooLong = false;         // the shell route refused its path unasked
    std::optional<std::string> failure;    // what a standard failure in the launch stage said

private:
    std::vector<WideString> argv_;
};

}  // namespace launcher
