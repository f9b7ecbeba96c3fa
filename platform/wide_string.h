// The launcher's text type.
#pragma once

#include <string>

namespace launcher {

// Text is kept as UTF-16 code units, as Windows keeps it.
using WideString = std::u16string;

}  // namespace launcher
