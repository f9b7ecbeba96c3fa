// Package parameters carried by the launcher's own file name:
// prefix-oid-brand-locale.extension
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "run/launch_request.h"

namespace launcher {

// The three segments that a file name following the pattern carries.
struct FileNameParameters {
    WideString oid;
    WideString brand;
    WideString locale;
};

// The segments of `fileName`, or nothing when it does not follow the pattern.
std::optional<FileNameParameters> parseFileNameParameters(const WideString& fileName);

// The file name that carries `parameters`: prefix-oid-brand-locale.extension,
// each part as it is. parseFileNameParameters reads the same parameters back
// from it when neither `prefix`, oid nor brand holds a "-" and `extension`
// holds no "."; and every name it reads is this one of its prefix (what comes
// before the first "-"), its parameters and its extension.
WideString fileNameWithParameters(std::u16string_view prefix, const FileNameParameters& parameters,
                                  std::u16string_view extension = u"exe");

// Fills oid (always), brand and locale (each only when still empty) from
// `fileName`, the launcher's file name without its directory. A name that does
// not follow the pattern changes nothing.
void applyFileNameParameters(LaunchRequest& request, const WideString& fileName);

// The length of the end of `value` that a browser or a file manager adds to a
// copy's name (" (1)", " - Copy", " - Copy (2)"); 0 when there is none.
std::size_t copySuffixLength(std::u16string_view value);

}  // namespace launcher
