// Whether a file is a launcher at all: a 32-bit Windows GUI program carrying
// the launcher's version block, as long as its headers say it is. Browsers
// and copy tools leave behind empty files, saved web pages and cut-off copies
// under a launcher's name; the launcher's own stages cannot tell.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace launcher::inspector {

// Far larger than the launcher's program: a file past it is not one, and is
// not read further.
inline constexpr std::size_t kLargestLauncher = std::size_t{16} << 20;

// The product name of the launcher's version block.
inline constexpr std::u16string_view kLauncherProductName = u"Korvalen package launcher";

// What is wrong with `bytes` as the launcher's program, as the end of a
// sentence beginning "The file " ("is empty", "is 812 bytes, shorter than the
// 240640 its headers describe"); nothing when it is one.
std::optional<std::string> launcherImageProblem(std::string_view bytes);

}  // namespace launcher::inspector
