#include "manifest/credential_scan.h"

#include "manifest/tag_line_reader.h"

namespace launcher {
namespace {

constexpr std::u16string_view kCredentialsTag = u"<RequiresCurrentUserCredentials>";

bool atomRequiresCredentials(TagLineReader& reader) {
    WideString line;
    while (reader.nextLine(line)) {
        auto value = matchTag(line, kCredentialsTag);
        if (value && isTrueValue(*value)) return true;
    }
    return false;
}

}  // namespace

WideString installerDirectory(const WideString& installerExe) {
    const std::size_t lastBackslash = installerExe.rfind(u'\\');
    if (lastBackslash == WideString::npos) return installerExe;
    return installerExe.substr(0, lastBackslash);
}

WideString atomFilePath(const LaunchRequest& request, const WideString& atom) {
    return request.exeDirectory + u'\\' + installerDirectory(request.installerExe) + u'\\' + atom;
}

void scanCredentialRequirement(WindowsInterface& windows, LaunchRequest& request) {
    request.requiresCurrentUserCredentials = false;
    TagLineReader reader(windows);
    for (const WideString& atom : request.atoms) {
        if (!reader.open(atomFilePath(request, atom))) continue;
        const bool required = atomRequiresCredentials(reader);
        reader.close();
        if (required) {
            request.requiresCurrentUserCredentials = true;
            return;
        }
    }
}

}  // namespace launcher
