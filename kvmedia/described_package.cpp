#include "kvmedia/described_package.h"

#include <map>

#include "kvmedia/description_hints.h"
#include "kvmedia/launch_oracle.h"
#include "kvmedia/manifest_writer.h"
#include "kvmedia/member_reading.h"
#include "kvmedia/refusal.h"
#include "kvmedia/windows_names.h"
#include "platform/ascii_case.h"

namespace launcher::kvmedia {

using Json = nlohmann::json;

std::optional<Package> readPackage(const nlohmann::json& object, const std::string& field,
                                   const Sources& sources, Refusals& refusals) {
    const std::size_t before = refusals.size();
    knownMembers(object, field,
                 {"prefix", "oid", "brand", "locale", "launcherLocales", "installer", "codeName",
                  "oem", "atoms", "invocations"});
    Package package;
    package.field = field;
    const std::string installerField = field + ".installer.path";
    noted(refusals, [&] {
        package.prefix = textMember(object, field, "prefix");
        package.oid = textMember(object, field, "oid");
        package.brand = textMember(object, field, "brand");
        package.locale = textMember(object, field, "locale");
        const auto locales = object.find("launcherLocales");
        if (package.mui()) {
            if (locales == object.end() || !locales->is_array() || locales->empty())
                refuse(field +
                       ".launcherLocales must list the locales whose launchers fall back to "
                       "this \"-mui\" package.");
            std::map<WideString, std::size_t> seen;  // folded locale -> its index
            for (std::size_t i = 0; i < locales->size(); ++i) {
                const std::string localeField = indexed(field + ".launcherLocales", i);
                package.launcherLocales.push_back(text((*locales)[i], localeField));
                const auto [at, added] = seen.emplace(nameKey(package.launcherLocales.back()), i);
                if (!added)
                    refuse(localeField + " " + shown(package.launcherLocales.back()) +
                           " names the locale of " +
                           indexed(field + ".launcherLocales", at->second) +
                           " again (letter case aside): one launcher serves each locale.");
            }
        } else {
            if (locales != object.end())
                refuse(field + ".launcherLocales is only for a package whose locale is \"-mui\".");
            package.launcherLocales.push_back(package.locale);
        }
        for (std::size_t i = 0; i < package.launcherLocales.size(); ++i) {
            const std::string localeField =
                package.mui() ? indexed(field + ".launcherLocales", i) : field + ".locale";
            checkLauncherName(package, package.launcherLocales[i], localeField);
            checkUnquotedArgument(package.launcherLocales[i], localeField);
        }
    });

    // The installer's source and its path are refused each on its own; a
    // path refused is not refused again for the atoms beside it.
    const Json* installer = nullptr;
    noted(refusals, [&] {
        const Json& given = member(object, field, "installer");
        knownMembers(given, field + ".installer", {"source", "path"});
        installer = &given;
    });
    bool installerPathRead = false;
    if (installer != nullptr) {
        noted(refusals, [&] {
            package.installerSource = sourcePath(*installer, field + ".installer", sources);
        });
        installerPathRead = noted(refusals, [&] {
            package.installer = textMember(*installer, field + ".installer", "path");
            checkMediumPath(package.installer, installerField);
            if (!endsWithIgnoringAsciiCase(package.installer, u".exe"))
                refuse(installerField + " " + shown(package.installer) +
                       " does not end in \".exe\": the shell would open it with whatever its type "
                       "is tied to.");
            checkManifestValue(package.installer, installerField);
        });
    }

    noted(refusals, [&] {
        package.codeName = textMember(object, field, "codeName");
        if (package.codeName.empty())
            refuse(field + ".codeName is empty: the launcher needs a /dp value.");
        checkManifestValue(package.codeName, field + ".codeName");
        checkUnquotedArgument(package.codeName, field + ".codeName");
    });
    noted(refusals, [&] { package.oem = flag(object, field, "oem"); });

    if (const auto invocations = object.find("invocations"); invocations != object.end()) {
        noted(refusals, [&] {
            list(*invocations, field + ".invocations");
            if (invocations->empty())
                refuse(field +
                       ".invocations is empty: list the command lines the launcher is started "
                       "with, \"\" for none.");
        });
        for (std::size_t i = 0; invocations->is_array() && i < invocations->size(); ++i)
            noted(refusals, [&] {
                const std::string invocationField = indexed(field + ".invocations", i);
                const WideString commandLine = text((*invocations)[i], invocationField);
                checkInvocation(commandLine, invocationField);
                package.invocations.push_back({commandLine, invocationField});
            });
    } else {
        package.invocations.push_back({});
    }

    if (const auto atoms = object.find("atoms"); atoms != object.end()) {
        noted(refusals, [&] {
            list(*atoms, field + ".atoms");
            if (!atoms->empty() && installerPathRead &&
                package.installer.find(u'\\') == WideString::npos)
                refuse(installerField + " " + shown(package.installer) +
                       " has no folder, and the launcher looks for the atom files in a folder "
                       "named like the installer itself: put the installer in a folder.");
        });
        if (!atoms->is_array()) return std::nullopt;
        for (std::size_t i = 0; i < atoms->size(); ++i) {
            noted(refusals, [&] {
                const std::string atomField = indexed(field + ".atoms", i);
                const Json& entry = (*atoms)[i];
                knownMembers(entry, atomField,
                             {"name", "requiresCurrentUserCredentials", "source"});
                Atom atom;
                atom.name = textMember(entry, atomField, "name");
                checkMediumPath(atom.name, atomField + ".name");
                checkManifestValue(atom.name, atomField + ".name");
                if (entry.contains("source") && entry.contains("requiresCurrentUserCredentials"))
                    refuse(atomField +
                           " gives both a source and requiresCurrentUserCredentials: a copied atom "
                           "file says for itself.");
                if (entry.contains("source"))
                    atom.source = sourcePath(entry, atomField, sources);
                else
                    atom.credentials = flag(entry, atomField, "requiresCurrentUserCredentials");
                package.atoms.push_back(std::move(atom));
            });
        }
    }
    if (refusals.size() != before) return std::nullopt;
    return package;
}

}  // namespace launcher::kvmedia
