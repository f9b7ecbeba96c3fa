#include "manifest/credential_scan.h"

#include "app/run_observer.h"
#include "manifest/tag_line_reader.h"

namespace launcher {
namespace {

constexpr std::u16string_view kCredentialsTag = u"<RequiresCurrentUserCredentials>";

bool atomRequiresCredentials(TagLineReader& reader, RunObserver* observer, std::size_t atomIndex) {
    std::u16string_view line;
    while (reader.nextLine(line)) {
        auto value = matchTag(line, kCredentialsTag);
        if (!value) continue;
        const bool required = isTrueValue(*value);
        if (observer != nullptr)
            observer->credentialLineRead(atomIndex, reader.lineNumber(), *value, required);
        if (required) return true;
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

void scanCredentialRequirement(WindowsInterface& windows, LaunchRequest& request,
                               RunObserver* observer) {
    request.requiresCurrentUserCredentials = false;
    TagLineReader reader(windows);
    for (std::size_t index = 0; index < request.atoms.size(); ++index) {
        const WideString path = atomFilePath(request, request.atoms[index]);
        const bool opened = reader.open(path);
        if (observer != nullptr) observer->atomFileTried(index, path, opened);
        if (!opened) continue;
        const bool required = atomRequiresCredentials(reader, observer, index);
        reader.close();
        if (required) {
            request.requiresCurrentUserCredentials = true;
            return;
        }
    }
}

}  // namespace launcher
