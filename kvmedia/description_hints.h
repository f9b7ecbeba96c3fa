// What a refusal adds when a description was written as a Windows user
// writes paths: a backslash that JSON read as an escape, and sources written
// with Windows' separator or another letter case than the file has.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/wide_string.h"

namespace launcher::kvmedia {

// Said once in a report, however many members it applies to.
inline constexpr std::string_view kBackslashHint = "in JSON, write \\\\ for each backslash";

// The escape that gave `text` a control character ("\n" of "tools\new.exe"
// read as "tools", a line feed and "ew.exe"); "" when none did.
std::string backslashEscapeIn(std::u16string_view text);

// checkRelativePath, whose refusal says how to write a backslash when the
// path holds a character such an escape gives.
void checkMediumPath(const WideString& path, const std::string& field);

// What to add to the refusal of the source `given` (relative to `folder`)
// for which there is no file: the separator this system's paths take, the
// file there is under another letter case, or how to write a backslash in
// JSON; "" when none applies. Each sentence starts with a space.
std::string missingSourceHint(const WideString& given, const std::filesystem::path& folder);

}  // namespace launcher::kvmedia
