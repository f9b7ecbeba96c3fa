#include "manifest/credential_scan.h"

#include "manifest/tag_line_reader.h"
#include "platform/backslash_path.h"
#include "run/run_observer.h"

namespace launcher {
namespace {

bool atomRequiresCredentials(TagLineReader& reader, RunObserver* observer, std::size_t atomIndex,
                             const WideString& path) {
    std::u16string_view line;
    while (reader.nextLine(line)) {
        if (observer != nullptr)
            observer->pieceRead(path, reader.lineNumber(), reader.pieceIndex(), line);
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

WideString atomFilePath(const LaunchRequest& request, const WideString& atom) {
    return request.exeDirectory + u'\\' + beforeLastBackslash(request.installerExe) + u'\\' + atom;
}

void scanCredentialRequirement(FileReader& files, LaunchRequest& request, RunObserver* observer) {
    request.requiresCurrentUserCredentials = false;
    TagLineReader reader(files);
    for (std::size_t index = 0; index < request.atoms.size(); ++index) {
        const WideString path = atomFilePath(request, request.atoms[index]);
        const bool opened = reader.open(path);
        if (observer != nullptr) observer->atomFileTried(index, path, opened);
        if (!opened) continue;
        const bool required = atomRequiresCredentials(reader, observer, index, path);
        reader.close();
        if (required) {
            request.requiresCurrentUserCredentials = true;
            return;
        }
    }
}

bool atomFileRequiresCredentials(FileReader& files, const WideString& path) {
    TagLineReader reader(files);
    return reader.open(path) && atomRequiresCredentials(reader, nullptr, 0, path);
}

}  // namespace launcher
