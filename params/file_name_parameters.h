// Package parameters carried by the launcher's own file name:
// prefix-oid-brand-locale.extension
#pragma once

#include "app/launch_request.h"

namespace launcher {

// Fills oid (always), brand and locale (each only when still empty) from
// `fileName`, the launcher's file name without its directory. A name that does
// not follow the pattern changes nothing.
void applyFileNameParameters(LaunchRequest& request, const WideString& fileName);

}  // namespace launcher
