// The kinds of warning kvinspect gives about a package's files, listed once.
// A kind's key is what the reports print (the JSON `kind`); the table of kinds
// in docs/checking-a-package.md lists them in this order (a test holds it to
// the list).
#pragma once

#include <string_view>

namespace launcher::inspector {

// Identifier, key.
#define INSPECTOR_WARNING_KINDS(KIND)                \
    KIND(byteOrderMark, "byte-order-mark")           \
    KIND(utf16, "utf-16")                            \
    KIND(tagMisspelt, "tag-misspelt")                \
    KIND(longLine, "long-line")                      \
    KIND(endOfFileByte, "end-of-file-byte")          \
    KIND(nulByte, "nul-byte")                        \
    KIND(repeatedTag, "repeated-tag")                \
    KIND(unclosedValue, "unclosed-value")            \
    KIND(valueCut, "value-cut")                      \
    KIND(tagNotAtLineStart, "tag-not-at-line-start") \
    KIND(almostTrue, "almost-true")                  \
    KIND(missingAtom, "missing-atom")                \
    KIND(longPath, "long-path")                      \
    KIND(installerNotFound, "installer-not-found")   \
    KIND(installerNotExe, "installer-not-exe")       \
    KIND(forwardSlash, "forward-slash")              \
    KIND(absolutePath, "absolute-path")              \
    KIND(outsideMedium, "outside-medium")            \
    KIND(paddedValue, "padded-value")                \
    KIND(valueWithSpace, "value-with-space")         \
    KIND(renamedLauncher, "renamed-launcher")        \
    KIND(unnamedLauncher, "unnamed-launcher")        \
    KIND(notALauncher, "not-a-launcher")

enum class WarningKind {
#define INSPECTOR_WARNING_IDENTIFIER(identifier, key) identifier,
    INSPECTOR_WARNING_KINDS(INSPECTOR_WARNING_IDENTIFIER)
#undef INSPECTOR_WARNING_IDENTIFIER
};

inline constexpr WarningKind kWarningKinds[] = {
#define INSPECTOR_WARNING_ENTRY(identifier, key) WarningKind::identifier,
    INSPECTOR_WARNING_KINDS(INSPECTOR_WARNING_ENTRY)
#undef INSPECTOR_WARNING_ENTRY
};

constexpr std::string_view warningKindKey(WarningKind kind) {
    switch (kind) {
#define INSPECTOR_WARNING_KEY(identifier, key) \
    case WarningKind::identifier:              \
        return key;
        INSPECTOR_WARNING_KINDS(INSPECTOR_WARNING_KEY)
#undef INSPECTOR_WARNING_KEY
    }
    return {};
}

}  // namespace launcher::inspector
