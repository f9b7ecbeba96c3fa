// The launcher's version, for its version block and for what it reports
// about itself (the run trace).
#pragma once

#define LAUNCHER_VERSION_BINARY 1, 1, 1, 68
#define LAUNCHER_VERSION_TEXT "1.1.1.68"
