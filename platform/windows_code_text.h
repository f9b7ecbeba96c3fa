// The codes Windows' calls answer with, as reports write them: the code, then
// its name where platform/windows_code_names.def lists it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/windows_interface.h"

namespace launcher {

// "0x80004005 E_FAIL".
std::string hresultText(HResult result);

// A Windows error code with its name where it is listed: "3
// ERROR_PATH_NOT_FOUND".
std::string win32ErrorText(std::uint32_t error);

// "0x00000102 WAIT_TIMEOUT".
std::string waitResultText(std::uint32_t result);

// A process's exit code in decimal and in hex: "3010 (0x00000BC2)".
std::string exitCodeText(std::uint32_t code);

}  // namespace launcher
