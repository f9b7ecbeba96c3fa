// A package as its description gives it, read and checked member by member.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvmedia/refusal.h"
#include "kvmedia/sources.h"
#include "manifest/package_manifest.h"
#include "platform/wide_string.h"

namespace launcher::kvmedia {

// The locale a description gives the package that the launchers of other
// locales fall back to.
inline constexpr std::u16string_view kMuiLocale = u"-mui";

struct Atom {
    WideString name;
    bool credentials = false;
    std::optional<fs::path> source;
};

// A command line the package's launchers are started with (what follows the
// launcher's path), and the member that gives it ("" for the default, none).
struct Invocation {
    WideString commandLine;
    std::string field;
};

struct Package {
    std::string field;
    WideString prefix, oid, brand, locale;
    std::vector<WideString> launcherLocales;
    WideString installer;
    fs::path installerSource;
    WideString codeName;
    bool oem = false;
    std::vector<Atom> atoms;
    std::vector<Invocation> invocations;  // at least one; {""} when none is given
    bool mui() const { return locale == kMuiLocale; }
    WideString folder() const {
        return packageDirectoryName(oid, brand, mui() ? kFallbackLocale : locale);
    }
};

// The package at `field`; nothing when it is refused. Each part of it is
// checked on its own, so that every refusal in it is noted.
std::optional<Package> readPackage(const nlohmann::json& object, const std::string& field,
                                   const Sources& sources, Refusals& refusals);

}  // namespace launcher::kvmedia
