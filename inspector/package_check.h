// The inspection of one launcher run: the launcher's own stages, run against
// a seam that launches nothing, with everything they report gathered into one
// record for the text and JSON reports.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/run_launcher.h"
#include "inspector/dry_run_seam.h"
#include "launch/installer_command.h"
#include "params/file_name_parameters.h"

namespace launcher::inspector {

struct InspectionInput {
    WideString launcherDirectory;  // as the launcher sees its directory: no trailing separator
    WideString launcherFileName;
    std::vector<WideString> arguments;      // argv[1..]
    std::optional<WideString> commandLine;  // the raw command line; built from the arguments
                                            // when not given (rawCommandLineFor)
    bool registryCheck = true;              // false where the platform has no registry (Linux)
};

// The raw command line that a caller quoting the usual way would give the
// launcher: its path in double quotes, then each argument after one space,
// quoted when it is empty or holds a space, a tab or a double quote.
WideString rawCommandLineFor(const WideString& launcherPath,
                             const std::vector<WideString>& arguments);

enum class ParameterSource { none, option, fileName, manifest, commandLine };

struct ParameterReport {
    WideString value;
    ParameterSource source = ParameterSource::none;
    int argumentIndex = 0;       // option: argv index of the option word
    std::size_t lineNumber = 0;  // manifest: the line that set it
};

struct OptionReport {
    int argumentIndex = 0;
    WideString written;     // the argument as given, e.g. "/OID"
    std::u16string option;  // the option word, e.g. "/oid"
    WideString value;
};

struct ManifestTry {
    WideString relativePath;
    WideString path;
    bool opened = false;
};

struct ManifestLineReport {
    std::size_t lineNumber = 0;
    ManifestTag tag = ManifestTag::none;
    WideString value;
    bool applied = false;
};

struct CredentialLineReport {
    std::size_t lineNumber = 0;
    WideString value;
    bool required = false;
};

enum class AtomState { notRead, opened, notOpened };

struct AtomReport {
    WideString atom;
    std::size_t manifestLine = 0;
    WideString path;  // empty when not read
    AtomState state = AtomState::notRead;
    std::vector<CredentialLineReport> credentialLines;
};

enum class Registration { notChecked, registered, notRegistered, notAvailable };

// The stage at which the launcher would end with status 1.
enum class FailingStage {
    none,
    ownDirectory,      // 1
    optionScan,        // 2
    manifestLocation,  // 5
    requiredFields,    // 7
    launch,            // 9
};

struct Inspection {
    // What was inspected.
    WideString launcherPath;
    WideString commandLine;
    std::vector<WideString> argv;  // argv[0] is the launcher's path
    bool registryCheck = true;

    PreparedLaunch prepared;  // the record as the last stage left it

    // Stages 2 to 4.
    bool optionScanRan = false;
    std::vector<OptionReport> options;
    OptionScanResult optionResult = OptionScanResult::ok;
    int optionScanEnd = 0;  // argv index where the scan ended
    bool passThroughRan = false;
    WideString fileName;
    bool fileNameConsulted = false;
    std::optional<FileNameParameters> fileNameParameters;
    ParameterReport oid, dp, brand, locale, args;

    // Stages 5 and 6.
    std::vector<ManifestTry> manifestTries;
    bool manifestRead = false;
    std::vector<ManifestLineReport> manifestLines;
    std::size_t installerLine = 0;  // the line whose <InstallerEXE> stands
    std::size_t oemLine = 0;        // the first line that set oem

    // Stage 8.
    bool credentialScanRan = false;
    WideString installerDirectory;
    std::vector<AtomReport> atoms;

    // Stage 9.
    bool launchStageRan = false;
    std::optional<InstallerCommand> command;
    bool installerFound = false;
    std::vector<LaunchRoute> routesTried;
    Registration registration = Registration::notChecked;
    std::optional<HResult> coInitializeResult;
    std::optional<RegistryLookup> registryLookup;
    std::optional<ServiceCall> serviceCall;
    std::optional<ShellExecuteRequest> shellRequest;
    std::optional<std::string> launchFailure;  // what a standard failure said

    // The verdict.
    bool wouldLaunch = false;
    FailingStage failingStage = FailingStage::none;
    WideString reason;  // one sentence when the status is 1
};

// Runs the launcher's stages for `input` over `files` (the platform's seam, of
// which only file reading and, when input.registryCheck, COM initialisation
// and the registration check are used) and gathers what they did.
Inspection inspect(const InspectionInput& input, WindowsInterface& files);

}  // namespace launcher::inspector
