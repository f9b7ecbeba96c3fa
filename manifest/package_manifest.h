// The package manifest: where it lives beside the launcher, and the fields it
// contributes to the launch.
#pragma once

#include "app/launch_request.h"
#include "manifest/tag_line_reader.h"

namespace launcher {

// "korvalen-<oid>-<brand>-<locale>\kvatoms.xml", then the "-mui" directory.
WideString manifestRelativePathForLocale(const LaunchRequest& request);
WideString manifestRelativePathForMui(const LaunchRequest& request);

// Opens the manifest of the first location that opens and records its
// relative path in request.manifestRelativePath. False when neither opens.
bool openPackageManifest(LaunchRequest& request, TagLineReader& reader);

// Applies one manifest line to the request; true when one of the manifest's
// tags matched it.
bool applyManifestLine(std::u16string_view line, LaunchRequest& request);

// Reads the open manifest to its end, filling installerExe, dp, oem and
// atoms, then closes it.
void readPackageManifest(TagLineReader& reader, LaunchRequest& request);

}  // namespace launcher
