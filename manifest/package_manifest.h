// The package manifest: where it lives beside the launcher, and the fields it
// contributes to the launch.
#pragma once

#include "manifest/manifest_tags.h"
#include "manifest/tag_line_reader.h"
#include "run/launch_request.h"

namespace launcher {

class RunObserver;

// What every package directory's name begins with.
inline constexpr std::u16string_view kPackageDirectoryPrefix = u"korvalen-";
// The locale part of the name of the directory that the launchers of every
// other locale fall back to.
inline constexpr std::u16string_view kFallbackLocale = u"mui";
// The manifest's file name inside a package directory.
inline constexpr std::u16string_view kManifestFileName = u"kvatoms.xml";

// "korvalen-<oid>-<brand>-<locale>", each part as it is, empty ones included:
// the name of a package directory beside the launcher.
WideString packageDirectoryName(std::u16string_view oid, std::u16string_view brand,
                                std::u16string_view locale);

// "korvalen-<oid>-<brand>-<locale>\kvatoms.xml", then the "-mui" directory.
WideString manifestRelativePathForLocale(const LaunchRequest& request);
WideString manifestRelativePathForMui(const LaunchRequest& request);

// Opens the manifest of the first location that opens and records its
// relative path in request.manifestRelativePath. False when neither opens.
// Tells `observer` (when given) each location tried.
bool openPackageManifest(LaunchRequest& request, TagLineReader& reader,
                         RunObserver* observer = nullptr);

// What one manifest line did to the request. `applied`: the tag took effect
// by its rule (value replaced, taken because the field was empty, flag set by
// "true", value added).
struct ManifestLineMatch {
    ManifestTag tag = ManifestTag::none;  // none: no manifest tag matched the line
    WideString value;                     // the tag's value
    bool applied = false;
    std::size_t valueNumber =
        0;  // a tag whose lines append: its values so far, this one's included
};

// Applies one manifest line to the request and tells what it did.
ManifestLineMatch applyManifestLineMatch(std::u16string_view line, LaunchRequest& request);

// Reads the open manifest to its end, filling installerExe, dp, oem and
// atoms, then closes it. Tells `observer` (when given) each line that a tag
// matched.
void readPackageManifest(TagLineReader& reader, LaunchRequest& request,
                         RunObserver* observer = nullptr);

}  // namespace launcher
