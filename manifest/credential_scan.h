// Whether the package must be installed with the current user's credentials,
// as its atom files say.
#pragma once

#include "manifest/manifest_tags.h"
#include "platform/file_reader.h"
#include "run/launch_request.h"

namespace launcher {

class RunObserver;

// exeDirectory\<installer directory>\<atom>, the installer directory being
// installerExe up to its last backslash (the whole value when it has none).
WideString atomFilePath(const LaunchRequest& request, const WideString& atom);

// Reads the atom files in manifest order and sets
// requiresCurrentUserCredentials at the first "<RequiresCurrentUserCredentials>"
// line whose value is "true". Atom files that do not open are skipped. Tells
// `observer` (when given) each atom file tried and each credential line read.
void scanCredentialRequirement(FileReader& files, LaunchRequest& request,
                               RunObserver* observer = nullptr);

// Whether the atom file at `path` asks for the current user's credentials, by
// the scan's own rule: a "<RequiresCurrentUserCredentials>" line whose value
// is "true". False when the file does not open.
bool atomFileRequiresCredentials(FileReader& files, const WideString& path);

}  // namespace launcher
