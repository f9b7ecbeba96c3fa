// The launcher's own path split into directory and file name, and the
// file-name parameters taken from that name, over arbitrary paths.
// Invariants: the split loses nothing; the parameters are the exact
// substrings the pattern names; brand and locale are filled only when they
// are empty; a name that does not follow the pattern changes nothing; a name
// that does is the one built back from its parts.
//
// Input: byte 0 says whether brand (bit 0) and locale (bit 1) were already
// given; the rest is the path, as units (see decodeUnits).

#include <cstdint>
#include <string>

#include "app/run_launcher.h"
#include "fuzz/fuzz_support.h"
#include "params/file_name_parameters.h"

namespace {

bool sameRequest(const launcher::LaunchRequest& a, const launcher::LaunchRequest& b) {
    return a.exeDirectory == b.exeDirectory && a.oid == b.oid && a.dp == b.dp &&
           a.brand == b.brand && a.locale == b.locale && a.args == b.args &&
           a.manifestRelativePath == b.manifestRelativePath && a.installerExe == b.installerExe &&
           a.oem == b.oem && a.atoms == b.atoms &&
           a.requiresCurrentUserCredentials == b.requiresCurrentUserCredentials;
}

bool contains(const launcher::WideString& text, const launcher::WideString& part) {
    return text.find(part) != launcher::WideString::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace launcher;
    using namespace launcher::fuzz;
    if (size == 0) return 0;
    const WideString path = decodeUnits({reinterpret_cast<const char*>(data) + 1, size - 1});

    // Directory and name: split at the last backslash, nothing lost.
    const WideString directory = moduleDirectory(path);
    const WideString name = moduleFileName(path);
    const std::size_t slash = path.rfind(u'\\');
    if (slash == WideString::npos) {
        FUZZ_CHECK(directory == path && name == path);
    } else {
        FUZZ_CHECK(directory + u'\\' + name == path);
        FUZZ_CHECK(name.find(u'\\') == WideString::npos);
        FUZZ_CHECK(directory.size() == slash);
    }

    LaunchRequest request;
    request.exeDirectory = directory;
    request.dp = u"dp";
    request.args = u"args";
    if (data[0] & 1) request.brand = u"given-brand";
    if (data[0] & 2) request.locale = u"given-locale";
    const LaunchRequest before = request;
    applyFileNameParameters(request, name);

    // The pattern, found by counting dashes from the left.
    std::size_t dashes[3];
    std::size_t found = 0;
    for (std::size_t i = 0; i < name.size() && found < 3; ++i)
        if (name[i] == u'-') dashes[found++] = i;
    std::size_t lastDot = WideString::npos;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (name[i] == u'.') lastDot = i;
    const bool follows = found == 3 && lastDot != WideString::npos && lastDot > dashes[2];

    if (!follows) {
        FUZZ_CHECK(sameRequest(request, before));
        return 0;
    }
    const WideString oid = name.substr(dashes[0] + 1, dashes[1] - dashes[0] - 1);
    const WideString brand = name.substr(dashes[1] + 1, dashes[2] - dashes[1] - 1);
    const WideString locale = name.substr(dashes[2] + 1, lastDot - dashes[2] - 1);
    FUZZ_CHECK(request.oid == oid);
    FUZZ_CHECK(request.brand == (before.brand.empty() ? brand : before.brand));
    FUZZ_CHECK(request.locale == (before.locale.empty() ? locale : before.locale));
    FUZZ_CHECK(contains(name, request.oid) && request.oid.find(u'-') == WideString::npos);
    if (before.brand.empty())
        FUZZ_CHECK(contains(name, request.brand) && request.brand.find(u'-') == WideString::npos);
    if (before.locale.empty()) FUZZ_CHECK(contains(name, request.locale));
    // The name is the one built back from its prefix, its parameters and
    // its extension.
    FUZZ_CHECK(fileNameWithParameters(name.substr(0, dashes[0]), {oid, brand, locale},
                                      name.substr(lastDot + 1)) == name);
    FUZZ_CHECK(request.dp == before.dp && request.args == before.args);
    FUZZ_CHECK(request.exeDirectory == before.exeDirectory);
    return 0;
}
