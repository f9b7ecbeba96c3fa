// The process's environment, for the tools. Free of <windows.h>.
#pragma once

#include <optional>

#include "platform/wide_string.h"

namespace launcher {

// The value of the variable `name`, of any length; nothing when it is not
// set (or changed while it was read), an empty value when it is set empty
// or cannot be read for another reason.
std::optional<WideString> environmentValue(const char16_t* name);

}  // namespace launcher
