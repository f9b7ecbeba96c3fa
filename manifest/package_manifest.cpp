#include "manifest/package_manifest.h"

#include <type_traits>
#include <vector>

#include "run/run_observer.h"

namespace launcher {

WideString packageDirectoryName(std::u16string_view oid, std::u16string_view brand,
                                std::u16string_view locale) {
    WideString name(kPackageDirectoryPrefix);
    name += oid;
    name += u'-';
    name += brand;
    name += u'-';
    name += locale;
    return name;
}

namespace {

WideString manifestPathIn(WideString directory) {
    directory += u'\\';
    directory += kManifestFileName;
    return directory;
}

}  // namespace

WideString manifestRelativePathForLocale(const LaunchRequest& request) {
    return manifestPathIn(packageDirectoryName(request.oid, request.brand, request.locale));
}

WideString manifestRelativePathForMui(const LaunchRequest& request) {
    return manifestPathIn(packageDirectoryName(request.oid, request.brand, kFallbackLocale));
}

bool openPackageManifest(LaunchRequest& request, TagLineReader& reader, RunObserver* observer) {
    std::size_t tryNumber = 0;
    for (WideString relativePath :
         {manifestRelativePathForLocale(request), manifestRelativePathForMui(request)}) {
        const WideString path = request.exeDirectory + u'\\' + relativePath;
        const bool opened = reader.open(path);
        ++tryNumber;
        if (observer != nullptr)
            observer->manifestLocationTried(tryNumber, relativePath, path, opened);
        if (opened) {
            request.manifestRelativePath = std::move(relativePath);
            return true;
        }
    }
    return false;
}

namespace {

// The rules, one routine each: whether the value took effect on `field`.
bool takeByRule(std::integral_constant<TagRule, TagRule::lastWins>, WideString& field,
                WideString&& value) {
    field = std::move(value);
    return true;
}

bool takeByRule(std::integral_constant<TagRule, TagRule::firstNonEmptyWins>, WideString& field,
                WideString&& value) {
    if (!field.empty()) return false;
    field = std::move(value);
    return true;
}

bool takeByRule(std::integral_constant<TagRule, TagRule::trueSets>, bool& field,
                WideString&& value) {
    if (!isTrueValue(value)) return false;
    field = true;
    return true;
}

bool takeByRule(std::integral_constant<TagRule, TagRule::appends>, std::vector<WideString>& field,
                WideString&& value) {
    field.push_back(std::move(value));
    return true;
}

// How many values a field holds, for a tag whose lines append.
std::size_t valueCount(const std::vector<WideString>& field) { return field.size(); }
template <typename Field>
std::size_t valueCount(const Field&) {
    return 0;
}

// One line's effect on the request: the first tag of the list that matches
// the line, by its rule. The value is copied into `match` only when one is
// given, so that the launcher's own reading moves it straight into the
// request.
ManifestTag applyLine(std::u16string_view line, LaunchRequest& request, ManifestLineMatch* match) {
    ManifestTag tag = ManifestTag::none;
    bool applied = false;
    std::optional<WideString> value;
#define LAUNCHER_MANIFEST_TAG_READ(identifier, text, rule, field, name)                       \
    if (tag == ManifestTag::none && (value = matchTag(line, text))) {                         \
        tag = ManifestTag::identifier;                                                        \
        if (match != nullptr) match->value = *value;                                          \
        applied = takeByRule(std::integral_constant<TagRule, TagRule::rule>(), request.field, \
                             std::move(*value));                                              \
        if (match != nullptr) match->valueNumber = valueCount(request.field);                 \
    }
    LAUNCHER_MANIFEST_TAGS(LAUNCHER_MANIFEST_TAG_READ)
#undef LAUNCHER_MANIFEST_TAG_READ
    if (match != nullptr) {
        match->tag = tag;
        match->applied = applied;
    }
    return tag;
}

}  // namespace

ManifestLineMatch applyManifestLineMatch(std::u16string_view line, LaunchRequest& request) {
    ManifestLineMatch match;
    applyLine(line, request, &match);
    return match;
}

void readPackageManifest(TagLineReader& reader, LaunchRequest& request, RunObserver* observer) {
    const WideString path = observer != nullptr
                                ? request.exeDirectory + u'\\' + request.manifestRelativePath
                                : WideString();
    std::u16string_view line;
    while (reader.nextLine(line)) {
        if (observer == nullptr) {
            applyLine(line, request, nullptr);
            continue;
        }
        observer->pieceRead(path, reader.lineNumber(), reader.pieceIndex(), line);
        const ManifestLineMatch match = applyManifestLineMatch(line, request);
        if (match.tag != ManifestTag::none)
            observer->manifestLineMatched(reader.lineNumber(), match);
    }
    reader.close();
}

}  // namespace launcher
