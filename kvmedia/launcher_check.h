// Whether a file is the launcher: a complete 32-bit Windows GUI executable
// whose version block names it kvlaunch.exe. A renamed web page, an empty
// file or a cut-off copy is not.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace launcher::kvmedia {

// Nothing when `bytes` are the launcher's; otherwise what is wrong, as the end
// of a sentence ("is not a Windows executable").
std::optional<std::string> notTheLauncher(std::string_view bytes);

}  // namespace launcher::kvmedia
