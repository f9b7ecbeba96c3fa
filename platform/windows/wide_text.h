// Windows text and WideString are both UTF-16: a WideString's buffer is handed
// to the system as it is, and the system's text is taken back unit for unit.
// (std::wstring is avoided on purpose in the launcher: using it links the C++
// library's whole wide-string instantiation into the executable.)
#pragma once

#include <cstddef>

#include "platform/wide_string.h"

namespace launcher {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows text is UTF-16");

inline const wchar_t* wide(const WideString& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}
inline wchar_t* wide(WideString& text) { return reinterpret_cast<wchar_t*>(text.data()); }

inline WideString fromWide(const wchar_t* text, std::size_t length) {
    return WideString(reinterpret_cast<const char16_t*>(text), length);
}

}  // namespace launcher
