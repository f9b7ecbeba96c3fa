// What a run told its observer, kept for the reports that explain it
// (kvinspect, the run trace): the facts that their sentences and the final
// reason are made of. A report hears the run beside the record (both given to
// the run through a RunObserverFanOut, the record first) and reads from it
// what earlier events told; each event itself carries what its words need.
//
// The record hears every event, and says for each what it keeps of it: the
// fan-out calls each event of the list on it by name, so a new event fails to
// build until it does. It has no virtual methods: held by its own type, it
// costs the launcher, which carries it for the trace, no table of them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/run_launcher.h"
#include "params/command_line_options.h"

namespace launcher {

class RunRecord final {
public:
    void ownPathKnown(const WideString& path);
    // What each stage left is in the request the run returns.
    void stageFinished(RunStage /*stage*/, const LaunchRequest& /*request*/) {}
    void stageSkipped(RunStage /*stage*/) {}
    // The values taken are in the request; where each came from is the
    // reports' to tell.
    void optionValueTaken(int /*argumentIndex*/, const char16_t* /*written*/,
                          Parameter /*parameter*/, const WideString& /*value*/) {}
    void optionScanEnded(OptionScanResult result, int argumentIndex, const char16_t* written,
                         const char16_t* following);
    void manifestLocationTried(std::size_t tryNumber, const WideString& relativePath,
                               const WideString& path, bool opened);
    void manifestLineMatched(std::size_t lineNumber, const ManifestLineMatch& match);
    // The pieces matter only to a report that looks at how lines were cut.
    void pieceRead(const WideString& /*path*/, std::size_t /*lineNumber*/,
                   std::size_t /*pieceIndex*/, std::u16string_view /*text*/) {}
    // The atom files' paths follow from the atoms and the installer path;
    // whether each opened is the reports' to tell.
    void atomFileTried(std::size_t /*atomIndex*/, const WideString& /*path*/, bool /*opened*/) {}
    void credentialLineRead(std::size_t atomIndex, std::size_t lineNumber, const WideString& value,
                            bool required);
    void installerCommandBuilt(const InstallerCommand& installerCommand);
    void launchRouteTried(LaunchRoute route);
    void serviceRegistrationChecked(bool registered);
    void installerStarted(LaunchRoute route);
    void installerPathTooLong(const WideString& installerPath);
    void installerIsFolder(const WideString& installerPath);
    void installerRefused(std::uint32_t systemError);
    void installerEnded(std::optional<std::uint32_t> exitCode, bool waited);
    void launchStageFailed(const std::exception& failure);
    void runEnded(Outcome how) { outcome = how; }

    // The sentence for the outcome the run told, from the values its events
    // carried, `installerPath` being the installer's path as the report shows
    // it: nothing when the installer's exit code ends the run (or no outcome
    // was told).
    std::optional<std::string> reason(const PreparedLaunch& prepared,
                                      const WideString& installerPath) const;

    struct Atom {
        WideString atom;
        std::size_t manifestLine = 0;
    };

    OptionScanResult optionResult = OptionScanResult::ok;
    int optionEnd = 0;  // argv index where the option scan ended
    // Where the option scan ended: the argument there as written and the one
    // after it, null where there is none; in the run's own arguments, which
    // outlive its record.
    const char16_t* optionEndWritten = nullptr;
    const char16_t* optionEndFollowing = nullptr;
    std::vector<WideString> triedManifests;      // relative paths, in order
    std::vector<WideString> triedManifestPaths;  // the same in full
    std::size_t installerLine = 0;               // the line of the <InstallerEXE> that stands
    std::size_t oemLine = 0;                     // the first line that set oem
    std::vector<Atom> atoms;                     // the manifest's atoms, in order
    std::optional<std::size_t> requiringAtom;    // the atom whose credential line ended the scan
    std::size_t requiringLine = 0;               // and that line
    std::vector<LaunchRoute> routesTried;
    std::optional<bool> registered;  // when the registration was checked
    InstallerCommand command;        // what the launch stage hands the installer, once it is built
    std::optional<LaunchRoute> startedBy;  // the route that started the installer
    bool installerTooLong = false;         // the shell route refused its path unasked
    bool installerFolder = false;          // ... or refused a path that names a folder
    std::optional<std::string> failure;    // what a standard failure in the launch stage said
    WideString ownPath;                    // the launcher's own path, once known
    std::uint32_t refusalError = 0;        // the system's error when the shell refused
    bool exitCodeRead = false;             // the started installer's exit code was read
    bool waited = false;                   // the run waited on the installer's process
    std::optional<Outcome> outcome;        // how the run ended, once it told
};

}  // namespace launcher
