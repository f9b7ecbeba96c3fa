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

// Identifier, key, then the kinds it supersedes: one mistake gets one
// warning, so where a warning of the kind is given, those of the kinds after
// its key that the same mistake also calls for, at the places it names, are
// left out (superseded_warnings.h). The finders report what they see; this
// column alone decides which warning tells a mistake.
#define INSPECTOR_WARNING_KINDS(KIND)                                                   \
    KIND(byteOrderMark, "byte-order-mark")                                              \
    KIND(utf16, "utf-16")                                                               \
    KIND(tagMisspelt, "tag-misspelt")                                                   \
    KIND(longLine, "long-line")                                                         \
    KIND(endOfFileByte, "end-of-file-byte")                                             \
    KIND(nulByte, "nul-byte")                                                           \
    KIND(repeatedTag, "repeated-tag")                                                   \
    KIND(unclosedValue, "unclosed-value")                                               \
    KIND(valueCut, "value-cut")                                                         \
    KIND(tagNotAtLineStart, "tag-not-at-line-start")                                    \
    KIND(almostTrue, "almost-true")                                                     \
    KIND(missingAtom, "missing-atom")                                                   \
    /* The launcher counts a path that long as not opening. */                          \
    KIND(longPath, "long-path", installerNotFound)                                      \
    KIND(installerNotFound, "installer-not-found")                                      \
    KIND(installerNotExe, "installer-not-exe")                                          \
    /* Named at the lines of the atom files it loses. */                                \
    KIND(forwardSlash, "forward-slash", missingAtom, paddedValue, longPath)             \
    /* Joined to the launcher's directory, no such path opens. */                       \
    KIND(absolutePath, "absolute-path", installerNotFound, installerNotExe)             \
    KIND(outsideMedium, "outside-medium")                                               \
    /* The path with the white space kept is what does not open. */                     \
    KIND(paddedValue, "padded-value", absolutePath, installerNotFound, installerNotExe) \
    KIND(valueWithSpace, "value-with-space")                                            \
    /* The copy's suffix is what puts white space in the locale. */                     \
    KIND(renamedLauncher, "renamed-launcher", valueWithSpace)                           \
    KIND(unnamedLauncher, "unnamed-launcher")                                           \
    KIND(notALauncher, "not-a-launcher")

enum class WarningKind {
#define INSPECTOR_WARNING_IDENTIFIER(identifier, key, ...) identifier,
    INSPECTOR_WARNING_KINDS(INSPECTOR_WARNING_IDENTIFIER)
#undef INSPECTOR_WARNING_IDENTIFIER
};

inline constexpr WarningKind kWarningKinds[] = {
#define INSPECTOR_WARNING_ENTRY(identifier, key, ...) WarningKind::identifier,
    INSPECTOR_WARNING_KINDS(INSPECTOR_WARNING_ENTRY)
#undef INSPECTOR_WARNING_ENTRY
};

constexpr std::string_view warningKindKey(WarningKind kind) {
    switch (kind) {
#define INSPECTOR_WARNING_KEY(identifier, key, ...) \
    case WarningKind::identifier:                   \
        return key;
        INSPECTOR_WARNING_KINDS(INSPECTOR_WARNING_KEY)
#undef INSPECTOR_WARNING_KEY
    }
    return {};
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
#define INSPECTOR_WARNING_SUPERSEDED(identifier, key, ...) \
    case identifier:                                       \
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
