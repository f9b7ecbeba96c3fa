// The tags of the package files, listed once. The manifest's reading, the
// words that report a tag line, the inspector's checks and the fuzz targets
// all take their tags from this list; a new manifest tag is a row here, its
// field in LaunchRequest, and the code that uses the field.
#pragma once

#include <cstddef>
#include <string_view>

namespace launcher {

// What a manifest line of a tag does to its field.
enum class TagRule {
    lastWins,           // each line replaces the value
    firstNonEmptyWins,  // taken while the field is still empty
    trueSets,           // "true" sets the flag; no line clears it
    appends,            // each line adds one more value
};

// In no particular order: identifier, tag text, rule, the LaunchRequest field
// it fills, the field's name in reports.
#define LAUNCHER_MANIFEST_TAGS(TAG)                                           \
    TAG(installerExe, u"<InstallerEXE>", lastWins, installerExe, "installer") \
    TAG(dpCodeName, u"<DPCodeName>", firstNonEmptyWins, dp, "dp")             \
    TAG(oem, u"<OEM>", trueSets, oem, "oem")                                  \
    TAG(atom, u"<atom>", appends, atoms, "atom")

// The tag of the atom files, read by the credential scan: the first line
// whose value is "true" makes the launch need the current user's credentials.
inline constexpr std::u16string_view kCredentialsTag = u"<RequiresCurrentUserCredentials>";

enum class ManifestTag {
    none,  // no manifest tag
#define LAUNCHER_MANIFEST_TAG_IDENTIFIER(identifier, text, rule, field, name) identifier,
    LAUNCHER_MANIFEST_TAGS(LAUNCHER_MANIFEST_TAG_IDENTIFIER)
#undef LAUNCHER_MANIFEST_TAG_IDENTIFIER
};

struct ManifestTagInfo {
    ManifestTag tag;
    std::u16string_view text;  // "<InstallerEXE>", angle brackets included
    TagRule rule;
    std::string_view name;  // "installer"
};

inline constexpr ManifestTagInfo kManifestTags[] = {
#define LAUNCHER_MANIFEST_TAG_INFO(identifier, text, rule, field, name) \
    {ManifestTag::identifier, text, TagRule::rule, name},
    LAUNCHER_MANIFEST_TAGS(LAUNCHER_MANIFEST_TAG_INFO)
#undef LAUNCHER_MANIFEST_TAG_INFO
};

// The row of `tag`; nullptr for none.
constexpr const ManifestTagInfo* manifestTagInfo(ManifestTag tag) {
    for (const ManifestTagInfo& info : kManifestTags)
        if (info.tag == tag) return &info;
    return nullptr;
}

// The tag text, angle brackets included ("<InstallerEXE>"); empty for none.
constexpr std::u16string_view manifestTagText(ManifestTag tag) {
    const ManifestTagInfo* info = manifestTagInfo(tag);
    return info != nullptr ? info->text : std::u16string_view();
}

// Whether a tag's lines fill one value, so that a second line of it is at
// best redundant.
constexpr bool isSingleValued(TagRule rule) { return rule != TagRule::appends; }

// Whether a line of a single-valued tag becomes the line whose value stands:
// `applied` and `valueEmpty` describe the line, `earlierStands` whether an
// earlier line already does.
constexpr bool becomesStandingLine(TagRule rule, bool applied, bool valueEmpty,
                                   bool earlierStands) {
    switch (rule) {
        case TagRule::lastWins:
            return applied;
        case TagRule::firstNonEmptyWins:
            return applied && !valueEmpty;
        case TagRule::trueSets:
            return applied && !earlierStands;
        case TagRule::appends:
            break;
    }
    return false;
}

}  // namespace launcher
