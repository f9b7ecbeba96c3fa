// GetEnvironmentVariableW asked twice: with no buffer it answers the size the
// value needs, its terminating NUL included, or 0 on failure, with
// ERROR_ENVVAR_NOT_FOUND telling a variable that is not set; with a buffer
// of that size, the value's length without the NUL.
#include "platform/windows/environment.h"

// clang-format off
#include <windows.h>
// clang-format on

#include "platform/windows/wide_text.h"

namespace launcher {

std::optional<WideString> environmentValue(const char16_t* name) {
    const wchar_t* wideName = reinterpret_cast<const wchar_t*>(name);
    const DWORD needed = GetEnvironmentVariableW(wideName, nullptr, 0);
    if (needed == 0)
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                        : std::optional<WideString>(u"");
    WideString value(needed, u'\0');
    const DWORD length = GetEnvironmentVariableW(wideName, wide(value), needed);
    if (length >= needed) return std::nullopt;  // changed in between
    value.resize(length);
    return value;
}

}  // namespace launcher
