// File names and paths as Windows takes them. It compares names by folding
// both to upper case by one fixed table (not by the user's locale), so
// "Σ.txt" and "σ.txt" or "Ж" and "ж" name one file there; and it creates
// only names and paths within its rules, which the checks below refuse
// otherwise, each with a sentence naming the member of the description.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/wide_string.h"

namespace launcher::kvmedia {

// The upper case of one UTF-16 unit by the table Windows compares file names
// with (Unicode's simple upper-case mapping over the Basic Multilingual
// Plane); a unit without one, a surrogate among them, stays as it is.
char16_t upperCaseForNames(char16_t unit);

// `name` with every unit folded so: equal keys are one name on Windows.
WideString nameKey(std::u16string_view name);

// The folded key of `path` below `root` (a drive, "X:"), its parts joined by
// "\" with "." and ".." taken away as Windows does; nothing for a path
// elsewhere. How the medium's dry runs find a file the launcher asks for.
std::optional<WideString> keyBelow(std::u16string_view root, const WideString& path);

// The longest name of one file or folder.
inline constexpr std::size_t kMaxNameLength = 255;
// What a path in the medium lies below: a drive root ("X:\").
inline constexpr std::size_t kDriveRootLength = 3;
// CreateDirectoryW makes a folder only when its path leaves room for an 8.3
// file name below it: 248 characters with the terminator, so at most 247.
inline constexpr std::size_t kLongestFolderPath = 247;

// A device name of Windows (CON, NUL.txt, "COM1 .log", ...).
bool isReservedName(std::u16string_view name);

// One part of a path (a file or folder name) that Windows can create;
// `what` names it in the refusal ("the part", "the locale").
void checkName(std::u16string_view name, const std::string& field, const std::string& what);
// A path inside the medium, "\" between its parts.
void checkRelativePath(const WideString& path, const std::string& field);
// A path of the medium that fits below a drive root.
void checkPathLength(const WideString& path, const std::string& field);
// The folder of a path of the medium, which Windows must be able to make.
void checkFolderLength(const WideString& path, const std::string& field);

}  // namespace launcher::kvmedia
