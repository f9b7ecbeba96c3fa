// The names of the codes that the system calls on the run's way commonly
// answer with, for the sentences that report them: "0x80004005 E_FAIL",
// "2 ERROR_FILE_NOT_FOUND". A code without a name is shown as a number only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/windows_interface.h"

namespace launcher {

std::string hresultText(HResult result);
std::string win32Text(std::uint32_t error);
std::string waitResultText(std::uint32_t result);
std::string handleText(Handle handle);
// "3010 (0x00000BC2)".
std::string exitCodeText(std::uint32_t code);

}  // namespace launcher
