#include "manifest/package_manifest.h"

namespace launcher {
namespace {

constexpr std::u16string_view kPackageDirectoryPrefix = u"korvalen-";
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

bool openRelative(const LaunchRequest& request, const WideString& relativePath,
                  TagLineReader& reader) {
    return reader.open(request.exeDirectory + u'\\' + relativePath);
}

}  // namespace

WideString manifestRelativePathForLocale(const LaunchRequest& request) {
    return packageDirectoryStem(request) + u'-' + request.locale + WideString(kManifestFileName);
}

WideString manifestRelativePathForMui(const LaunchRequest& request) {
    return packageDirectoryStem(request) + u"-mui" + WideString(kManifestFileName);
}

bool openPackageManifest(LaunchRequest& request, TagLineReader& reader) {
    for (WideString relativePath :
         {manifestRelativePathForLocale(request), manifestRelativePathForMui(request)}) {
        if (openRelative(request, relativePath, reader)) {
            request.manifestRelativePath = std::move(relativePath);
            return true;
        }
    }
    return false;
}

bool applyManifestLine(std::u16string_view line, LaunchRequest& request) {
    if (auto value = matchTag(line, kInstallerExeTag)) {
        request.installerExe = std::move(*value);
    } else if (auto value = matchTag(line, kDpCodeNameTag)) {
        if (request.dp.empty()) request.dp = std::move(*value);
    } else if (auto value = matchTag(line, kOemTag)) {
        if (isTrueValue(*value)) request.oem = true;
    } else if (auto value = matchTag(line, kAtomTag)) {
        request.atoms.push_back(std::move(*value));
    } else {
        return false;
    }
    return true;
}

void readPackageManifest(TagLineReader& reader, LaunchRequest& request) {
    WideString line;
    while (reader.nextLine(line)) applyManifestLine(line, request);
    reader.close();
}

}  // namespace launcher
