// Package parameters from the command line: the option scan over the split
// argument vector, and the pass-through text taken from the raw command line.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "run/launch_request.h"

namespace launcher {

class RunObserver;

enum class OptionScanResult {
    ok,
    missingValue,  // a value option without a usable value
    unsafeValue,   // a value naming a package folder segment that would leave the
                   // launcher's directory
};

// Scans argv[1..argc) for the option words of run/launch_parameters.inc:
// "/oid", "/dp", "/brand", "/locale" (each with a value) and "/args" (which
// ends the scan). Option words match whole
// arguments, folding only the letters A to Z. Tells `observer` (when given)
// each value taken and where the scan ended.
OptionScanResult parseCommandLineOptions(int argc, const char16_t* const* argv,
                                         LaunchRequest& request, RunObserver* observer = nullptr);

// Sets request.args to everything after the first "/args " (exact case,
// with its space) in the raw command line; leaves it empty when there is none.
void extractPassThroughArgs(const WideString& commandLine, LaunchRequest& request);

// The pass-through marker written in another letter case ("/ARGS " or
// "/Args ", say) before the first "/args " of the raw command line, or
// where there is none: the launcher takes no text after it. `lost` is the text from after
// it up to the next "/args " or the end, without the spaces at its ends;
// nothing is found when that is empty. Both views are into `commandLine`.
struct MiscasedMarker {
    std::u16string_view written;  // as written, without its space: "/ARGS"
    std::u16string_view lost;
    bool laterMarker = false;  // a "/args " follows, whose text the installer gets instead
};
std::optional<MiscasedMarker> findMiscasedMarker(std::u16string_view commandLine);

}  // namespace launcher
