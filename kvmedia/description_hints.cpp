/*
 * Words what a refusal adds when a path in a description went wrong the way Windows paths do in
 * JSON. checkMediumPath adds it to the refusals of paths inside the medium, and missingSourceHint
 * builds it for a source that is not on the disk. Both go through backslashEscapeIn and
 * backslashSentence, so the advice reads alike; the search under another letter case is left out
 * on Windows.
 */
#include "kvmedia/description_hints.h"

#include <optional>
#include <system_error>

#include "kvmedia/refusal.h"
#include "kvmedia/windows_names.h"
#include "platform/utf8.h"

namespace launcher::kvmedia {

namespace fs = std::filesystem;

// The first control character found decides, so a text with a line feed and a later tab is
// reported as "\n" alone. A control character without a case here is passed over.
std::string backslashEscapeIn(std::u16string_view text) {
    for (const char16_t c : text) switch (c) {
            case u'\b':
                return "\\b";
            case u'\t':
                return "\\t";
            case u'\n':
                return "\\n";
            case u'\f':
                return "\\f";
            case u'\r':
                return "\\r";
            default:
                break;
        }
    return "";
}

namespace {

std::string backslashSentence(const std::string& escape) {
    return std::string(kBackslashHint) + " (\"" + escape + "\" is read as one control character)";
}

#ifndef _WIN32
// The file `relative` names below `folder`, each part found with the letter
// case it has on the disk; nothing when a part is not there at all, or is
// there under its own case only. Only the first entries of a large folder
// are looked at, so that a missing source never costs a whole listing.
std::optional<fs::path> underAnotherCase(const fs::path& folder, const fs::path& relative) {
    constexpr std::size_t kEntriesLookedAt = 4096;
    fs::path found = folder, shown;
    bool differs = false;
    for (const fs::path& part : relative) {
        std::error_code error;
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        // The given spelling is tried first, so a folder is listed only for a part that is not
        // there as written.
        if (fs::exists(found / part, error)) {
            found /= part;
            shown /= part;
            continue;
        }
        const WideString key = nameKey(utf16FromUtf8(part.string()));
        fs::directory_iterator entries(found, error);
        if (error) return std::nullopt;
        bool matched = false;
        std::size_t looked = 0;
        for (const fs::directory_entry& entry : entries) {
            if (++looked > kEntriesLookedAt) break;
            const fs::path name = entry.path().filename();
            if (nameKey(utf16FromUtf8(name.string())) == key) {
                found /= name;
                shown /= name;
                matched = differs = true;
                break;
            }
        }
        if (!matched) return std::nullopt;
    }
    std::error_code error;
    // Without a difference there is nothing to suggest, and a folder of that name is no source to
    // point at.
    if (!differs || !fs::is_regular_file(found, error)) return std::nullopt;
    return shown;
}
#endif

}  // namespace

void checkMediumPath(const WideString& path, const std::string& field) {
    try {
        checkRelativePath(path, field);
    } catch (Refused& refused) {
        const std::string escape = backslashEscapeIn(path);
        // The exception in flight is changed through the reference and the bare throw sends that
        // same one on. A message that does not end in a full stop goes on unchanged, since the
        // hint is joined in front of that stop.
        if (escape.empty() || refused.message.empty() || refused.message.back() != '.') throw;
        refused.message.pop_back();
        refused.message += "; " + backslashSentence(escape) + ".";
        throw;
    }
}

std::string missingSourceHint(const WideString& given, const fs::path& folder) {
    std::error_code error;
    if (fs::exists(folder / fs::path(given), error)) return "";
    std::string hint;
    if (const std::string escape = backslashEscapeIn(given); !escape.empty()) {
        std::string sentence = backslashSentence(escape);
        sentence[0] = 'I';
        hint += " " + sentence + ".";
    }
#ifndef _WIN32
    // A backslash settles the matter: the search under another letter case runs only for names
    // without one.
    if (given.find(u'\\') != WideString::npos) {
        WideString slashed = given;
        for (char16_t& c : slashed)
            if (c == u'\\') c = u'/';
        hint +=
            " Sources are files of this system, and on Linux their paths take \"/\" between "
            "folders: write " +
            shown(slashed) + ".";
    } else if (const std::optional<fs::path> other =
                   underAnotherCase(folder, fs::path(utf8FromUtf16(given)))) {
        hint += " There is " + shown(utf16FromUtf8(other->generic_string())) +
                ": sources take the letter case of the files on this system.";
    }
#else
    (void)folder;
#endif
    return hint;
}

}  // namespace launcher::kvmedia
