#include "kvmedia/description.h"

#include <algorithm>
#include <map>
#include <set>

#include "inspector/launcher_image.h"
#include "kvmedia/described_package.h"
#include "kvmedia/description_hints.h"
#include "kvmedia/launch_oracle.h"
#include "kvmedia/manifest_writer.h"
#include "kvmedia/medium_files.h"
#include "kvmedia/member_reading.h"
#include "kvmedia/refusal.h"
#include "kvmedia/sources.h"
#include "kvmedia/windows_names.h"
#include "manifest/package_manifest.h"
#include "platform/ascii_case.h"
#include "platform/backslash_path.h"
#include "platform/utf8.h"

namespace launcher::kvmedia {

namespace {

using Json = nlohmann::json;

MediumPlan plan(const Json& description, const SourceRules& rules, Refusals& refusals,
                const StopRequested& stopRequested) {
    knownMembers(description, "", {"$schema", "launcher", "packages", "files"});
    const Sources sources(rules);
    // The launcher's file: read once for the check; every launcher copy
    // streams from it.
    std::optional<fs::path> launcherPath;
    noted(refusals, [&] {
        // One given on the command line stands in for the description's.
        const WideString launcherSource =
            rules.launcher ? WideString() : textMember(description, "", "launcher");
        if (!rules.launcher && launcherSource.empty()) refuse("launcher is empty.");
        const fs::path launcher = rules.launcher
                                      ? sources.explicitFile(*rules.launcher, "--launcher")
                                      : sources.resolve(launcherSource, "launcher");
        const std::string launcherShown = rules.launcher
                                              ? "--launcher " + shownPath(*rules.launcher)
                                              : "launcher " + shown(launcherSource);
        const std::string launcherBytes = sources.launcherBytes(launcher, launcherShown);
        if (const std::optional<std::string> wrong = inspector::launcherImageProblem(launcherBytes))
            refuse(launcherShown + " is not the launcher: the file " + *wrong + ".");
        launcherPath = launcher;
    });

    const Json& packagesJson = list(member(description, "", "packages"), "packages");
    if (packagesJson.empty()) refuse("packages is empty: a medium needs at least one package.");
    std::vector<Package> packages;
    for (std::size_t i = 0; i < packagesJson.size(); ++i)
        noted(refusals, [&] {
            stopIfRequested(stopRequested);
            if (std::optional<Package> package =
                    readPackage(packagesJson[i], indexed("packages", i), sources, refusals))
                packages.push_back(std::move(*package));
        });

    // Each folder and each launcher once; a fallback launcher must not find a
    // package of its own locale first.
    std::map<WideString, const Package*> folders;
    for (const Package& package : packages) {
        noted(refusals, [&] {
            const auto [at, added] = folders.emplace(nameKey(package.folder()), &package);
            if (!added)
                refuse(package.field + " resolves to the folder " + shown(package.folder()) +
                       ", as " + at->second->field + " does.");
        });
    }
    for (const Package& package : packages) {
        if (!package.mui()) continue;
        for (std::size_t i = 0; i < package.launcherLocales.size(); ++i) {
            const WideString own =
                packageDirectoryName(package.oid, package.brand, package.launcherLocales[i]);
            if (const auto found = folders.find(nameKey(own)); found != folders.end())
                refusals.push_back(indexed(package.field + ".launcherLocales", i) + " " +
                                   shown(package.launcherLocales[i]) +
                                   " has a package of its own (" + found->second->field +
                                   "), whose folder " + shown(own) +
                                   " the launcher would open instead.");
        }
    }

    FileSet files;
    MediumPlan plan;
    std::set<WideString> launcherKeys, folderKeys;
    for (const auto& entry : folders) folderKeys.insert(entry.first);
    const auto add = [&](MediumFile file, const std::string& field) {
        noted(refusals, [&] { files.add(std::move(file), field); });
    };
    for (const Package& package : packages) {
        stopIfRequested(stopRequested);
        bool credentials = false, copied = false;
        // The atom files lie in the installer's folder, where the launcher reads them.
        const WideString atomFolder = beforeLastBackslash(package.installer);
        for (std::size_t i = 0; i < package.atoms.size(); ++i) {
            const Atom& atom = package.atoms[i];
            const std::string field = indexed(package.field + ".atoms", i);
            MediumFile file{atomFolder + u"\\" + atom.name, std::nullopt, atom.source};
            if (!atom.source) file.bytes = latin1(atomText(atom.credentials));
            if (!atom.source && atom.credentials) credentials = true;
            if (atom.source) copied = true;
            add(std::move(file), field);
        }
        add({package.installer, std::nullopt, package.installerSource},
            package.field + ".installer.path");
        noted(refusals, [&] {
            files.add({package.folder() + u"\\" + WideString(kManifestFileName),
                       latin1(manifestText(package)), std::nullopt},
                      package.field);
        });
        for (std::size_t i = 0; i < package.launcherLocales.size(); ++i) {
            const WideString& locale = package.launcherLocales[i];
            const WideString name = launcherFileName(package, locale);
            if (launcherPath)
                add({name, std::nullopt, *launcherPath},
                    package.mui() ? indexed(package.field + ".launcherLocales", i)
                                  : package.field + ".locale");
            launcherKeys.insert(nameKey(name));
            std::vector<ExpectedInvocation> invocations;
            for (const Invocation& invocation : package.invocations)
                invocations.push_back(
                    {invocation.commandLine, invocation.field,
                     argumentsFor(package, locale, passThroughOf(invocation.commandLine))});
            plan.launches.push_back({name, package.folder(), package.installer,
                                     argumentsFor(package, locale), credentials, copied,
                                     std::move(invocations)});
        }
    }
    if (const auto extra = description.find("files"); extra != description.end()) {
        list(*extra, "files");
        for (std::size_t i = 0; i < extra->size(); ++i) {
            noted(refusals, [&] {
                stopIfRequested(stopRequested);
                const std::string field = indexed("files", i);
                knownMembers((*extra)[i], field, {"source", "path"});
                const fs::path source = sourcePath((*extra)[i], field, sources);
                const WideString path = textMember((*extra)[i], field, "path");
                checkMediumPath(path, field + ".path");
                if (equalIgnoringAsciiCase<char16_t>(path, u"SHA256SUMS"))
                    refuse(field + ".path names SHA256SUMS, the checksum list kvmedia writes.");
                files.add({path, std::nullopt, source}, field + ".path");
            });
        }
    }
    noted(refusals, [&] { files.checkLaunchersAndPackageFolders(launcherKeys, folderKeys); });
    plan.files = files.take();
    std::vector<std::pair<std::string, ExpectedLaunch>> launches;
    launches.reserve(plan.launches.size());
    for (ExpectedLaunch& launch : plan.launches)
        launches.emplace_back(utf8FromUtf16(launch.launcherName), std::move(launch));
    std::sort(launches.begin(), launches.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    plan.launches.clear();
    for (auto& launch : launches) plan.launches.push_back(std::move(launch.second));
    plan.sourceIdentities = sources.identities();
    return plan;
}

}  // namespace

PlanResult planMedium(const nlohmann::json& description, const fs::path& baseDirectory) {
    return planMedium(description, SourceRules{baseDirectory, std::nullopt, std::nullopt});
}

PlanResult planMedium(const nlohmann::json& description, const SourceRules& rules,
                      const StopRequested& stopRequested, Refusals::Take take) {
    Refusals refusals(std::move(take));
    std::optional<MediumPlan> planned;
    noted(refusals, [&] { planned = plan(description, rules, refusals, stopRequested); });
    if (refusals.empty()) return {std::move(planned), {}, {}, 0};
    return {std::nullopt, refusals.front(), refusals.takeKept(), refusals.size()};
}

}  // namespace launcher::kvmedia
