// The kinds of warning kvinspect gives about a package's files, listed once.
// A kind's key is what the reports print (the JSON `kind`); the table of kinds
// in docs/checking-a-package.md lists them in this order (a test holds it to
// the list).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace launcher::inspector {

// Identifier, key, code, severity, one-line summary, help (what to do), then
// the kinds it supersedes: one mistake gets one warning, so where a warning
// of the kind is given, those of the kinds after its key that the same
// mistake also calls for, at the places it names, are left out
// (superseded_warnings.h). The finders report what they see; this column
// alone decides which warning tells a mistake.
//
// The code is what the warning lines print after "warning" and what build
// tools and problem matchers key on: once given, a code keeps its meaning, is
// never given to another kind, and stays unused when its kind goes away; a new
// kind takes the next free number, wherever it stands in the list.
#define INSPECTOR_WARNING_KINDS(KIND)                                                             \
    KIND(byteOrderMark, "byte-order-mark", "KVI1001", warning,                                    \
         "A UTF-8 byte-order mark hides the tag on the file's first line.",                       \
         "Save the file without the byte-order mark (as ASCII or UTF-8 without a signature).")    \
    KIND(utf16, "utf-16", "KVI1002", warning, "The file is UTF-16, so none of its tags match.",   \
         "Save the file as ASCII.")                                                               \
    KIND(tagMisspelt, "tag-misspelt", "KVI1003", warning,                                         \
         "A tag is misspelt or differs in letter case, so its line is skipped.",                  \
         "Write the tag exactly as the launcher reads it.")                                       \
    KIND(longLine, "long-line", "KVI1004", warning,                                               \
         "A line is longer than the launcher reads at once, so it is read in pieces.",            \
         "Keep each tag and its value on a line shorter than 260 characters.")                    \
    KIND(endOfFileByte, "end-of-file-byte", "KVI1005", warning,                                   \
         "A 0x1A byte ends the file for the launcher before its last bytes.",                     \
         "Remove the 0x1A byte, or move the tags before it.")                                     \
    KIND(nulByte, "nul-byte", "KVI1006", warning,                                                 \
         "A NUL byte ends the launcher's text of a line.", "Remove the NUL byte.")                \
    KIND(repeatedTag, "repeated-tag", "KVI1007", warning,                                         \
         "A tag is given more than once; only one of its lines takes effect.",                    \
         "Keep the one line that should count and remove the others.")                            \
    KIND(unclosedValue, "unclosed-value", "KVI1008", warning,                                     \
         "A tag's value has no closing tag on its line, so it yields nothing.",                   \
         "Close the value on the same line: <Tag>value</Tag>.")                                   \
    KIND(valueCut, "value-cut", "KVI1009", warning,                                               \
         "A value ends at a \"<\" that begins no closing tag, so only the text before it is "     \
         "taken.",                                                                                \
         "Remove the \"<\" from the value.")                                                      \
    KIND(tagNotAtLineStart, "tag-not-at-line-start", "KVI1010", warning,                          \
         "A tag does not start its line, so it never counts.",                                    \
         "Put each tag at the start of its own line.")                                            \
    KIND(almostTrue, "almost-true", "KVI1011", warning,                                           \
         "A value reads like true but is not exactly \"true\", so it counts as false.",           \
         "Write true, in lower case, with nothing around it.")                                    \
    KIND(missingAtom, "missing-atom", "KVI1012", warning,                                         \
         "An atom file named by the manifest does not open beside the installer.",                \
         "Add the atom file to the installer's folder, or correct its name in the manifest.")     \
    /* The launcher counts a path that long as not opening. */                                    \
    KIND(longPath, "long-path", "KVI1013", warning,                                               \
         "A path the launcher would open or start is longer than Windows opens.",                 \
         "Shorten the folder names, or place the media nearer the drive's root.",                 \
         installerNotFound)                                                                       \
    KIND(installerNotFound, "installer-not-found", "KVI1014", warning,                            \
         "The installer path names no file that opens.",                                          \
         "Add the installer, or correct <InstallerEXE> to name it relative to the launcher.")     \
    KIND(installerNotExe, "installer-not-exe", "KVI1015", warning,                                \
         "The installer path does not end in .exe, so the shell opens it by its type.",           \
         "Name the installer program itself, ending in .exe.")                                    \
    /* Named at the lines of the atom files it loses. */                                          \
    KIND(forwardSlash, "forward-slash", "KVI1016", warning,                                       \
         "The installer path holds \"/\", so the atom files are looked for in the wrong folder.", \
         "Write \"\\\" instead of \"/\".", missingAtom, paddedValue, longPath)                    \
    /* Joined to the launcher's directory, no such path opens. */                                 \
    KIND(absolutePath, "absolute-path", "KVI1017", warning,                                       \
         "The installer path is absolute, but the launcher joins it to its own folder.",          \
         "Write the installer path relative to the launcher's folder.", installerNotFound,        \
         installerNotExe)                                                                         \
    KIND(outsideMedium, "outside-medium", "KVI1018", warning,                                     \
         "The installer path leads out of the launcher's folder.",                                \
         "Place the installer inside the medium and name it from the launcher's folder.")         \
    /* The path with the white space kept is what does not open. */                               \
    KIND(paddedValue, "padded-value", "KVI1019", warning,                                         \
         "A path value has spaces or tabs around it, which the launcher keeps.",                  \
         "Remove the spaces and tabs around the value.", absolutePath, installerNotFound,         \
         installerNotExe)                                                                         \
    KIND(valueWithSpace, "value-with-space", "KVI1020", warning,                                  \
         "A value passed unquoted to the installer holds white space, so it becomes several "     \
         "arguments.",                                                                            \
         "Remove the white space from the value.")                                                \
    /* The copy's suffix is what puts white space in the locale. */                               \
    KIND(renamedLauncher, "renamed-launcher", "KVI1021", warning,                                 \
         "The launcher's file name ends like a copy's, so the copy's ending becomes part of the " \
         "locale.",                                                                               \
         "Rename the launcher to the name the warning gives.", valueWithSpace)                    \
    KIND(unnamedLauncher, "unnamed-launcher", "KVI1022", warning,                                 \
         "The launcher's file name gives no package and no /oid was given.",                      \
         "Rename the launcher after its package folder (prefix-oid-brand-locale.exe), or give "   \
         "/oid.")                                                                                 \
    KIND(notALauncher, "not-a-launcher", "KVI1023", warning,                                      \
         "The file is not one Windows runs as the launcher.",                                     \
         "Copy the launcher (kvlaunch.exe) under that name.")                                     \
    KIND(argsLetterCase, "args-letter-case", "KVI1024", warning,                                  \
         "The command line holds the pass-through marker in another letter case (\"/ARGS \"), "   \
         "so the text after it does not reach the installer.",                                    \
         "Write \"/args \" in lower case, followed by one space.")

// How much a kind's warning weighs, as build tools print it.
enum class WarningSeverity { warning, info };

enum class WarningKind {
#define INSPECTOR_WARNING_IDENTIFIER(identifier, ...) identifier,
    INSPECTOR_WARNING_KINDS(INSPECTOR_WARNING_IDENTIFIER)
#undef INSPECTOR_WARNING_IDENTIFIER
};

inline constexpr WarningKind kWarningKinds[] = {
#define INSPECTOR_WARNING_ENTRY(identifier, ...) WarningKind::identifier,
    INSPECTOR_WARNING_KINDS(INSPECTOR_WARNING_ENTRY)
#undef INSPECTOR_WARNING_ENTRY
};

struct WarningKindInfo {
    std::string_view key;      // "missing-atom"
    std::string_view code;     // "KVI1012"
    WarningSeverity severity;  // as the lines print it
    std::string_view summary;  // one sentence: what is wrong
    std::string_view help;     // one sentence: what to do
};

constexpr WarningKindInfo warningKindInfo(WarningKind kind) {
    switch (kind) {
#define INSPECTOR_WARNING_INFO(identifier, key, code, severity, summary, help, ...) \
    case WarningKind::identifier:                                                   \
        return {key, code, WarningSeverity::severity, summary, help};
        INSPECTOR_WARNING_KINDS(INSPECTOR_WARNING_INFO)
#undef INSPECTOR_WARNING_INFO
    }
    return {};
}

constexpr std::string_view warningKindKey(WarningKind kind) { return warningKindInfo(kind).key; }
constexpr std::string_view warningKindCode(WarningKind kind) { return warningKindInfo(kind).code; }
constexpr std::string_view severityName(WarningSeverity severity) {
    return severity == WarningSeverity::info ? "info" : "warning";
}

// A set of kinds, one bit each.
using WarningKinds = std::uint64_t;
static_assert(std::size(kWarningKinds) <= 64, "a set of kinds holds 64 at most");

constexpr WarningKinds warningKindBits(std::initializer_list<WarningKind> kinds) {
    WarningKinds bits = 0;
    for (const WarningKind kind : kinds) bits |= WarningKinds{1} << static_cast<int>(kind);
    return bits;
}

// The kinds that a warning of `kind` supersedes.
constexpr WarningKinds supersededKinds(WarningKind kind) {
    using enum WarningKind;
    switch (kind) {
#define INSPECTOR_WARNING_SUPERSEDED(identifier, key, code, severity, summary, help, ...) \
    case identifier:                                                                      \
        return warningKindBits({__VA_ARGS__});
        INSPECTOR_WARNING_KINDS(INSPECTOR_WARNING_SUPERSEDED)
#undef INSPECTOR_WARNING_SUPERSEDED
    }
    return 0;
}

constexpr bool supersedes(WarningKind kind, WarningKind other) {
    return (supersededKinds(kind) & warningKindBits({other})) != 0;
}

// No kind supersedes itself, and no two supersede each other: of the
// warnings about one mistake, one is always left.
constexpr bool supersedingIsOneWay() {
    for (const WarningKind kind : kWarningKinds)
        for (const WarningKind other : kWarningKinds)
            if (supersedes(kind, other) && (kind == other || supersedes(other, kind))) return false;
    return true;
}
static_assert(supersedingIsOneWay());

}  // namespace launcher::inspector
