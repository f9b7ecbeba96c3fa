#include "manifest/package_manifest.h"

#include "run/run_observer.h"

namespace launcher {
namespace {

constexpr std::u16string_view kManifestFileName = u"\\kvatoms.xml";

constexpr std::u16string_view kInstallerExeTag = u"<InstallerEXE>";
constexpr std::u16string_view kDpCodeNameTag = u"<DPCodeName>";
constexpr std::u16string_view kOemTag = u"<OEM>";
constexpr std::u16string_view kAtomTag = u"<atom>";

WideString packageDirectoryStem(const LaunchRequest& request) {
    WideString stem(kPackageDirectoryPrefix);
    stem += request.oid;
    stem += u'-';
    stem += request.brand;
    return stem;
}

}  // namespace

WideString manifestRelativePathForLocale(const LaunchRequest& request) {
    return packageDirectoryStem(request) + u'-' + request.locale + WideString(kManifestFileName);
}

WideString manifestRelativePathForMui(const LaunchRequest& request) {
    return packageDirectoryStem(request) + u"-mui" + WideString(kManifestFileName);
}

bool openPackageManifest(LaunchRequest& request, TagLineReader& reader, RunObserver* observer) {
    for (WideString relativePath :
         {manifestRelativePathForLocale(request), manifestRelativePathForMui(request)}) {
        const WideString path = request.exeDirectory + u'\\' + relativePath;
        const bool opened = reader.open(path);
        if (observer != nullptr) observer->manifestLocationTried(relativePath, path, opened);
        if (opened) {
            request.manifestRelativePath = std::move(relativePath);
            return true;
        }
    }
    return false;
}

std::u16string_view manifestTagText(ManifestTag tag) {
    switch (tag) {
        case ManifestTag::installerExe:
            return kInstallerExeTag;
        case ManifestTag::dpCodeName:
            return kDpCodeNameTag;
        case ManifestTag::oem:
            return kOemTag;
        case ManifestTag::atom:
            return kAtomTag;
        case ManifestTag::none:
            break;
    }
    return {};
}

namespace {

// One line's effect on the request. The value is copied into `match` only when
// one is given, so that the launcher's own reading moves it straight into the
// request.
ManifestTag applyLine(std::u16string_view line, LaunchRequest& request, ManifestLineMatch* match) {
    ManifestTag tag = ManifestTag::none;
    bool applied = true;
    std::optional<WideString> value;
    if ((value = matchTag(line, kInstallerExeTag))) {
        tag = ManifestTag::installerExe;
        if (match != nullptr) match->value = *value;
        request.installerExe = std::move(*value);
    } else if ((value = matchTag(line, kDpCodeNameTag))) {
        tag = ManifestTag::dpCodeName;
        applied = request.dp.empty();
        if (match != nullptr) match->value = *value;
        if (applied) request.dp = std::move(*value);
    } else if ((value = matchTag(line, kOemTag))) {
        tag = ManifestTag::oem;
        applied = isTrueValue(*value);
        if (applied) request.oem = true;
        if (match != nullptr) match->value = std::move(*value);
    } else if ((value = matchTag(line, kAtomTag))) {
        tag = ManifestTag::atom;
        if (match != nullptr) match->value = *value;
        request.atoms.push_back(std::move(*value));
    } else {
        applied = false;
    }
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
