#include "kvmedia/windows_names.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "kvmedia/refusal.h"
#include "platform/ascii_case.h"
#include "platform/utf8.h"
#include "run/path_limit.h"

namespace launcher::kvmedia {
namespace {

struct Run {
    std::uint16_t first, last;
    std::uint16_t step;
    std::int32_t delta;
};

constexpr Run kUpperCase[] = {
#include "kvmedia/upcase_table.inc"
};

}  // namespace

char16_t upperCaseForNames(char16_t unit) {
    // The runs are sorted and do not overlap: the last one starting at or
    // before the unit is the only one that can hold it.
    const Run* after = std::upper_bound(std::begin(kUpperCase), std::end(kUpperCase), unit,
                                        [](char16_t u, const Run& run) { return u < run.first; });
    if (after == std::begin(kUpperCase)) return unit;
    const Run& run = *(after - 1);
    if (unit > run.last || (unit - run.first) % run.step != 0) return unit;
    return static_cast<char16_t>(unit + run.delta);
}

WideString nameKey(std::u16string_view name) {
    WideString key(name);
    for (char16_t& unit : key) unit = upperCaseForNames(unit);
    return key;
}

std::optional<WideString> keyBelow(std::u16string_view root, const WideString& path) {
    if (path.size() <= root.size() || !path.starts_with(root) ||
        (path[root.size()] != u'\\' && path[root.size()] != u'/'))
        return std::nullopt;
    std::vector<WideString> parts;
    WideString part;
    for (std::size_t i = root.size() + 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != u'\\' && path[i] != u'/') {
            part += path[i];
            continue;
        }
        if (part == u"..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != u".") {
            parts.push_back(nameKey(part));
        }
        part.clear();
    }
    WideString key;
    for (const WideString& p : parts) key += (key.empty() ? u"" : u"\\") + p;
    return key;
}

bool isReservedName(std::u16string_view name) {
    // The device names, also with an extension ("NUL.txt") or spaces before
    // it; Windows matches them ignoring the case of A to Z.
    std::u16string_view stem = name.substr(0, name.find(u'.'));
    while (!stem.empty() && stem.back() == u' ') stem.remove_suffix(1);
    WideString lower(stem);
    for (char16_t& c : lower) c = foldAsciiLetter(c);
    static const std::u16string_view kDevices[] = {u"con", u"prn",    u"aux",
                                                   u"nul", u"conin$", u"conout$"};
    if (std::find(std::begin(kDevices), std::end(kDevices), lower) != std::end(kDevices))
        return true;
    if (lower.size() == 4 && (lower.starts_with(u"com") || lower.starts_with(u"lpt"))) {
        const char16_t digit = lower[3];
        return (digit >= u'0' && digit <= u'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    }
    return false;
}

void checkName(std::u16string_view name, const std::string& field, const std::string& what) {
    if (name.empty()) refuse(field + " gives " + what + " an empty name.");
    if (name.size() > kMaxNameLength)
        refuse(field + " makes " + what + " " + std::to_string(name.size()) +
               " characters long; Windows allows " + std::to_string(kMaxNameLength) +
               " in a name.");
    for (const char16_t c : name) {
        if (c < 0x20 || std::u16string_view(u"<>:\"/\\|?*").find(c) != std::u16string_view::npos) {
            const std::string character = c < 0x20
                                              ? "a control character"
                                              : "\"" + utf8FromUtf16(std::u16string(1, c)) + "\"";
            refuse(field + " puts " + character + " into " + what + " " + shown(name) +
                   ", which Windows does not allow in a file name.");
        }
    }
    if (name.back() == u'.' || name.back() == u' ')
        refuse(field + " makes " + what + " " + shown(name) +
               " end in a dot or a space, which Windows drops from a file name.");
    if (isReservedName(name))
        refuse(field + " makes " + what + " " + shown(name) +
               " a reserved device name of Windows (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0 to "
               "COM9, LPT0 to LPT9).");
}

void checkRelativePath(const WideString& path, const std::string& field) {
    if (path.empty()) refuse(field + " is empty.");
    if (path.find(u'/') != WideString::npos)
        refuse(field + " " + shown(path) +
               " uses \"/\": the launcher splits paths only at \"\\\", so write \"\\\".");
    if (path.front() == u'\\' || (path.size() >= 2 && path[1] == u':'))
        refuse(field + " " + shown(path) +
               " is absolute: paths are relative to the launcher's folder.");
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(path.find(u'\\', start), path.size());
        const std::u16string_view part = std::u16string_view(path).substr(start, end - start);
        if (part == u".." || part == u".")
            refuse(field + " " + shown(path) + " holds \"" + utf8FromUtf16(part) +
                   "\": it would lead out of the medium or name a folder twice.");
        checkName(part, field, "the part");
        if (end == path.size()) break;
        start = end + 1;
    }
}

void checkPathLength(const WideString& path, const std::string& field) {
    if (kDriveRootLength + path.size() > kLongestWindowsPath)
        refuse(field + " makes the path " + shown(path) + " " +
               std::to_string(kDriveRootLength + path.size()) +
               " characters long below a drive root (X:\\); it must stay under " +
               std::to_string(kLongestWindowsPath + 1) + ".");
}

void checkFolderLength(const WideString& path, const std::string& field) {
    const std::size_t slash = path.rfind(u'\\');
    if (slash == WideString::npos || kDriveRootLength + slash <= kLongestFolderPath) return;
    const WideString folder = path.substr(0, slash);
    refuse(field + " makes the folder " + shown(folder) + " " +
           std::to_string(kDriveRootLength + folder.size()) +
           " characters long below a drive root (X:\\); Windows makes a folder only when its "
           "path stays under " +
           std::to_string(kLongestFolderPath + 1) + ".");
}

}  // namespace launcher::kvmedia
