// How the stages' reports are worded for people: one line of UTF-8 each,
// values quoted as the reports quote them. kvinspect and the run trace say the
// same things in the same words.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "params/command_line_options.h"
#include "params/file_name_parameters.h"
#include "run/launch_request.h"
#include "run/run_observer.h"

namespace launcher {

struct ManifestLineMatch;

namespace wording {

const char* parameterName(Parameter parameter);  // "oid"
const char* routeName(LaunchRoute route);        // "service", "shell"

// argument 1 "/OID": oid = "17"
std::string optionTaken(int argumentIndex, const WideString& written, Parameter parameter,
                        const WideString& value);
// Where the scan ended; `argument` is argv[argumentIndex] when there is one.
std::string optionScanEnded(OptionScanResult result, int argumentIndex, const WideString* argument,
                            bool anyTaken);
std::string passThroughText(const WideString& args);
std::string fileNameParameters(const WideString& fileName,
                               const std::optional<FileNameParameters>& taken);
std::string fileNameNotConsulted();
// try 1 "korvalen-17-acme-de\kvatoms.xml": opened "C:\…\kvatoms.xml"
std::string manifestTry(std::size_t number, const WideString& relativePath, const WideString& path,
                        bool opened);
// line 4 <DPCodeName> "demo": dp; `atomNumber` counts the atoms so far.
std::string manifestLine(std::size_t lineNumber, const ManifestLineMatch& match,
                         std::size_t atomNumber);
// atom 1 "core.xml" (manifest line 5): opened "C:\…\core.xml"
std::string atomTried(std::size_t number, const WideString& atom, std::size_t manifestLine,
                      const WideString& path, bool opened);
// installer "setup\setup.exe" (line 3), dp "demo", oem no, 2 atoms
std::string manifestFields(const LaunchRequest& request, std::size_t installerLine);
std::string requiredFields(const LaunchRequest& request);
std::string credentialLine(std::size_t lineNumber, const WideString& value, bool required);
std::string credentialsRequired(const LaunchRequest& request);

// The sentence that sums up what `stage` did once it finished, from the
// request as it left the stage: nothing for the stages whose events say it
// all. `ownFileName`: the launcher's file name, which the file-name stage
// reads; `installerLine`: the line of the <InstallerEXE> that stands.
std::optional<std::string> stageSummary(RunStage stage, const LaunchRequest& request,
                                        const WideString& ownFileName, std::size_t installerLine);

}  // namespace wording
}  // namespace launcher
