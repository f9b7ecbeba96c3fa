#include "inspector/media.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <map>
#include <unordered_set>

#include "inspector/display_width.h"
#include "inspector/launcher_image.h"
#include "inspector/package_warnings.h"
#include "inspector/report.h"
#include "manifest/package_manifest.h"
#include "params/file_name_parameters.h"
#include "platform/ascii_case.h"
#include "platform/report_text.h"
#include "platform/threads.h"
#include "platform/utf8.h"
#include "run/path_limit.h"

namespace launcher::inspector {
namespace {

// What the report says of one launcher.
struct Row {
    std::string name, package, route, installer, codeName, arguments, status;

    // The table's cells, in the order of its columns.
    std::array<const std::string*, 7> cells() const {
        return {&name, &package, &route, &installer, &codeName, &arguments, &status};
    }
};

// A text quoted, or "none" when it is missing or empty.
std::string quotedOrNone(const std::optional<WideString>& text) {
    return !text || text->empty() ? "none" : quotedForReport(*text);
}

Json textOrNull(const std::optional<WideString>& text) {
    return text ? Json(utf8FromUtf16(*text)) : Json(nullptr);
}

WideString foldedAscii(WideString text) {
    for (char16_t& c : text) c = foldAsciiLetter(c);
    return text;
}

Row rowOf(const MediaLauncher& launcher) {
    const RunOutcome& outcome = launcher.explanation.outcome;
    Row row;
    row.name = plainForReport(launcher.name);
    row.package = outcome.packageFolder ? plainForReport(*outcome.packageFolder) : "none";
    row.route = outcome.route.value_or("none");
    row.installer = quotedOrNone(outcome.installerExe);
    row.codeName = quotedOrNone(outcome.codeName);
    row.arguments = outcome.command ? quotedForReport(outcome.command->arguments) : "none";
    row.status =
        outcome.wouldLaunch ? "installer's exit code" : std::to_string(*outcome.exitStatus());
    return row;
}

}  // namespace

bool isInspectorProgram(std::u16string_view name, std::u16string_view ownName) {
    for (const std::u16string_view own :
         {std::u16string_view(u"kvinspect"), std::u16string_view(u"kvinspect.exe"), ownName})
        if (equalIgnoringAsciiCase<char16_t>(name, own)) return true;
    return false;
}

bool matchesPattern(std::u16string_view name, std::u16string_view pattern) {
    // The usual two-pointer match, going back to the last "*" on a mismatch.
    std::size_t n = 0, p = 0, starP = std::u16string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == u'?' || foldAsciiLetter(pattern[p]) ==
                                                                    foldAsciiLetter(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::u16string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

std::vector<WideString> mediaLaunchers(const std::vector<WideString>& fileNames,
                                       const std::optional<WideString>& pattern,
                                       const WideString& inspectorName) {
    std::vector<WideString> launchers;
    for (const WideString& name : fileNames) {
        if (isInspectorProgram(name, inspectorName)) continue;
        const bool chosen =
            pattern ? matchesPattern(name, *pattern)
                    : matchesPattern(name, u"*.exe") && parseFileNameParameters(name).has_value();
        if (chosen) launchers.push_back(name);
    }
    std::sort(launchers.begin(), launchers.end());
    return launchers;
}

bool MediaReport::everyLauncherWouldLaunch() const {
    return !launchers.empty() &&
           std::all_of(launchers.begin(), launchers.end(), [](const MediaLauncher& launcher) {
               return launcher.explanation.outcome.wouldLaunch;
           });
}

std::size_t MediaReport::warningCount() const {
    std::size_t count = unnamedLaunchers.size();
    for (const MediaLauncher& launcher : launchers) count += launcher.explanation.warningCount();
    return count;
}

MediaReport explainMedia(const WideString& directory, const std::vector<WideString>& launchers,
                         const std::vector<WideString>& folderNames, FileReader& files,
                         WindowsInterface* system, char16_t separator, std::size_t jobs) {
    MediaReport media;
    media.directory = directory;
    media.registryCheck = system != nullptr;
    // Launchers share manifests, atom files and installers: each is looked
    // at once by the inspector's own checks, whichever thread comes first.
    FileLooks looks(files);
    // Each row has its place from the start: the threads take the next
    // launcher in turn and fill its row, so that the rows come out in order
    // whatever finished first, and a whole explanation is held only while
    // its launcher is inspected.
    media.launchers.resize(launchers.size());
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> failed = false;
    const auto inspectLaunchers = [&] {
        // One COM initialisation held by each thread over its launchers: each
        // launcher's own then only nests in it, where starting COM afresh
        // for each is dear.
        const bool comHeld = system != nullptr && succeeded(system->coInitialize());
        try {
            for (std::size_t i = next++; i < launchers.size() && !failed; i = next++) {
                ExplanationInput input;
                input.launcherDirectory = directory;
                input.launcherFileName = launchers[i];
                input.separator = separator;
                input.detail = ExplanationDetail::verdict;  // a row needs no stage's lines
                input.folderNames = &folderNames;
                FileLooks own(looks, files);  // its readers, over the medium's looks
                input.fileLooks = &own;
                RunExplanation explanation = explainRun(input, files, system);
                // A row reads the verdict, the warnings and the paths: the
                // rest is let go at once, so that a medium's rows stay small.
                explanation.parameterLines = {};
                explanation.parameters = Json();
                explanation.argv = {};
                explanation.commandLine = {};
                media.launchers[i] = {launchers[i], std::move(explanation)};
            }
        } catch (...) {
            failed = true;  // the others stop at their next launcher
            if (comHeld) system->coUninitialize();
            throw;
        }
        if (comHeld) system->coUninitialize();
    };
    runOnThreads(std::clamp<std::size_t>(jobs, 1, std::max<std::size_t>(launchers.size(), 1)),
                 inspectLaunchers);
    // The package folders the launchers opened, by folded name.
    std::unordered_set<WideString> resolved;
    for (const MediaLauncher& launcher : media.launchers)
        if (const std::optional<WideString>& opened = launcher.explanation.outcome.packageFolder)
            resolved.insert(foldedAscii(*opened));
    for (const WideString& folder : folderNames)
        if (startsWithIgnoringAsciiCase(folder, kPackageDirectoryPrefix) &&
            resolved.count(foldedAscii(folder)) == 0)
            media.orphanFolders.push_back(folder);
    std::sort(media.orphanFolders.begin(), media.orphanFolders.end());
    return media;
}

void findUnnamedLaunchers(MediaReport& media, const std::vector<WideString>& fileNames,
                          const std::vector<WideString>& folderNames,
                          const WideString& inspectorName, FileReader& files, char16_t separator) {
    if (media.pattern) return;
    std::vector<WideString> packageFolders;
    for (const WideString& folder : folderNames)
        if (startsWithIgnoringAsciiCase(folder, kPackageDirectoryPrefix))
            packageFolders.push_back(folder);
    std::sort(packageFolders.begin(), packageFolders.end());
    for (const WideString& name : fileNames) {
        if (isInspectorProgram(name, inspectorName) || !matchesPattern(name, u"*.exe") ||
            parseFileNameParameters(name))
            continue;
        WideString path = media.directory + u'\\' + name;
        if (isLongerThanWindowsOpens(path)) continue;
        FileOpenError error;
        const std::optional<std::string> bytes =
            readFilePrefix(files, path, kLargestLauncher + 1, error);
        if (!bytes || bytes->size() > kLargestLauncher || launcherImageProblem(*bytes)) continue;
        if (separator != u'\\') std::replace(path.begin(), path.end(), u'\\', separator);
        media.unnamedLaunchers.push_back(
            {name, plainForReport(path), unnamedLauncher(name, packageFolders)});
    }
    std::sort(media.unnamedLaunchers.begin(), media.unnamedLaunchers.end(),
              [](const UnnamedLauncher& a, const UnnamedLauncher& b) { return a.name < b.name; });
}

namespace {

// What follows a launcher's row or block: the reason it would end with 1,
// and its warnings.
void rowNotes(const RunExplanation& in, std::string& out) {
    const auto line = [&out](const std::string& text) { out += text + '\n'; };
    if (!in.outcome.wouldLaunch) line("  reason: " + codedReason(in.outcome));
    for (const StageSection& section : in.sections) {
        for (const Warning& warning : section.warnings) line(warningText(warning, in));
        for (const std::string& counted : section.countedLines()) line(counted);
    }
}

// The cells of `rows` padded to a common displayed width, the last one not.
template <std::size_t Columns>
std::vector<std::string> lined(const std::vector<std::array<const std::string*, Columns>>& rows) {
    std::array<std::size_t, Columns> width{};
    for (const auto& row : rows)
        for (std::size_t i = 0; i + 1 < Columns; ++i)
            width[i] = std::max(width[i], displayWidth(*row[i]));
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        std::string text;
        for (std::size_t i = 0; i + 1 < Columns; ++i) {
            text += *row[i];
            text.append(width[i] - displayWidth(*row[i]) + 2, ' ');
        }
        lines.push_back(text + *row[Columns - 1]);
    }
    return lines;
}

// The rows for a terminal `columns` wide: the table without the arguments,
// each row followed by its argument string as the installer receives it
// (only control characters written as codes, so that it can be pasted);
// where even that table is wider, a block of lines per launcher.
void terminalRows(const MediaReport& media, const std::vector<Row>& rows, std::size_t columns,
                  std::string& out) {
    const auto line = [&out](const std::string& text) { out += text + '\n'; };
    std::vector<std::array<const std::string*, 6>> cells;
    for (const Row& row : rows)
        cells.push_back(
            {&row.name, &row.package, &row.route, &row.installer, &row.codeName, &row.status});
    const std::vector<std::string> table = lined(cells);
    std::size_t widest = 0;
    for (const std::string& text : table) widest = std::max(widest, displayWidth(text));
    const auto arguments = [](const MediaLauncher& launcher) {
        const std::optional<InstallerCommand>& command = launcher.explanation.outcome.command;
        return command ? plainForReport(command->arguments) : std::string("none");
    };
    if (widest <= columns) {
        line(table[0]);
        for (std::size_t r = 1; r < rows.size(); ++r) {
            line(table[r]);
            const MediaLauncher& launcher = media.launchers[r - 1];
            if (launcher.explanation.outcome.command) line("  arguments: " + arguments(launcher));
            rowNotes(launcher.explanation, out);
        }
        return;
    }
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const Row& row = rows[r];
        const MediaLauncher& launcher = media.launchers[r - 1];
        const std::string args = arguments(launcher);
        if (r != 1) line("");
        line(row.name);
        const std::string labels[] = {"  package folder:", "  route:",     "  installer:",
                                      "  code name:",      "  arguments:", "  exit status:"};
        const std::string* values[] = {&row.package,  &row.route, &row.installer,
                                       &row.codeName, &args,      &row.status};
        std::vector<std::array<const std::string*, 2>> pairs;
        for (std::size_t i = 0; i < std::size(labels); ++i)
            pairs.push_back({&labels[i], values[i]});
        for (const std::string& text : lined(pairs)) line(text);
        rowNotes(launcher.explanation, out);
    }
}

}  // namespace

std::string mediaTextReport(const MediaReport& media, std::optional<std::size_t> terminalColumns) {
    std::string out;
    const auto line = [&out](const std::string& text) { out += text + '\n'; };
    line("Media:      " + quotedForReport(media.directory));
    line("Launchers:  " + (media.pattern
                               ? "the .exe files matching " + quotedForReport(*media.pattern)
                               : std::string("the .exe files named prefix-oid-brand-locale.exe")));
    line("");

    std::vector<Row> rows{{"launcher", "package folder", "route", "installer", "code name",
                           "arguments", "exit status"}};
    for (const MediaLauncher& launcher : media.launchers) rows.push_back(rowOf(launcher));
    if (terminalColumns) {
        if (!media.launchers.empty()) terminalRows(media, rows, *terminalColumns, out);
    } else {
        // The columns line up as a terminal shows them: by displayed width.
        std::vector<std::array<const std::string*, 7>> cells;
        for (const Row& row : rows) cells.push_back(row.cells());
        const std::vector<std::string> table = lined(cells);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            line(table[r]);
            if (r != 0) rowNotes(media.launchers[r - 1].explanation, out);
        }
    }
    if (media.launchers.empty()) line("(no launcher)");
    if (!media.unnamedLaunchers.empty()) {
        line("");
        line("Launcher programs whose file name gives no package, which no row runs:");
        for (const UnnamedLauncher& unnamed : media.unnamedLaunchers) {
            const WarningKindInfo kind = warningKindInfo(unnamed.warning.kind);
            line(joined({unnamed.shownPath, ": ", severityName(kind.severity), " ", kind.code, ": ",
                         kind.key, ": ", unnamed.warning.message()}));
        }
    }

    line("");
    line("Package folders that no launcher here resolves to:" +
         std::string(media.orphanFolders.empty() ? " none" : ""));
    for (const WideString& folder : media.orphanFolders) line("  " + quotedForReport(folder));
    line("");
    out += mediaVerdictText(media);
    return out;
}

std::string mediaVerdictText(const MediaReport& media) {
    std::size_t launching = 0;
    for (const MediaLauncher& launcher : media.launchers)
        launching += launcher.explanation.outcome.wouldLaunch;
    return "Would launch: " + std::to_string(launching) + " of " +
           std::to_string(media.launchers.size()) +
           " launchers; warnings: " + std::to_string(media.warningCount()) +
           "; package folders no launcher resolves to: " +
           std::to_string(media.orphanFolders.size()) + "\n";
}

namespace {

Json mediaRowJson(const MediaLauncher& launcher) {
    const RunExplanation& in = launcher.explanation;
    const RunOutcome& outcome = in.outcome;
    Json warnings = Json::array();
    for (const StageSection& section : in.sections)
        for (const Json& warning : warningsJson(section.warnings)) warnings.push_back(warning);
    Json row = {{"name", utf8FromUtf16(launcher.name)},
                {"packageFolder", textOrNull(outcome.packageFolder)},
                {"route", outcome.route ? Json(*outcome.route) : Json(nullptr)},
                {"installer", textOrNull(outcome.installerExe)},
                {"codeName", textOrNull(outcome.codeName)},
                {"arguments", outcome.command ? Json(utf8FromUtf16(outcome.command->arguments))
                                              : Json(nullptr)}};
    verdictJson(outcome, false, row);
    row["warnings"] = std::move(warnings);
    std::map<WarningKind, std::size_t> counted;
    for (const StageSection& section : in.sections)
        for (const auto& [kind, count] : section.countedByKind()) counted[kind] += count;
    if (!counted.empty()) row["warningsCounted"] = countedWarningsJson(counted);
    return row;
}

}  // namespace

std::string mediaJsonReport(const MediaReport& media) {
    Json document = jsonDocumentHead();
    document["media"] = {
        {"directory", utf8FromUtf16(media.directory)},
        {"pattern", media.pattern ? Json(utf8FromUtf16(*media.pattern)) : Json(nullptr)}};
    document["registryCheck"] = media.registryCheck ? "available" : "not-available";
    // The rows are written one at a time into the document's text, in the
    // place a stand-in holds, so that the whole medium is never one tree.
    const std::string standIn = "kvinspect: the launchers' rows";
    document["launchers"] = standIn;
    Json& unnamed = document["unnamedLaunchers"] = Json::array();
    for (const UnnamedLauncher& launcher : media.unnamedLaunchers)
        unnamed.push_back({{"name", utf8FromUtf16(launcher.name)},
                           {"warnings", warningsJson({launcher.warning})}});
    Json& orphans = document["orphanPackageFolders"] = Json::array();
    for (const WideString& folder : media.orphanFolders) orphans.push_back(utf8FromUtf16(folder));
    document["result"] = {{"everyLauncherWouldLaunch", media.everyLauncherWouldLaunch()},
                          {"launcherCount", media.launchers.size()},
                          {"warningCount", media.warningCount()}};
    const std::string text = document.dump(2) + '\n';
    const std::size_t at = text.find('"' + standIn + '"');
    std::string out = text.substr(0, at);
    if (media.launchers.empty()) out += "[]";
    for (std::size_t i = 0; i < media.launchers.size(); ++i) {
        // An item of the top level's array: four spaces in, and its own
        // lines as deep again.
        std::string row = mediaRowJson(media.launchers[i]).dump(2);
        out += i == 0 ? "[\n    " : ",\n    ";
        for (const char c : row) {
            out += c;
            if (c == '\n') out += "    ";
        }
    }
    if (!media.launchers.empty()) out += "\n  ]";
    out += text.substr(at + standIn.size() + 2);
    return out;
}

int mediaExitStatus(const MediaReport& media, bool strict) {
    if (!media.everyLauncherWouldLaunch()) return kStatusWouldNotLaunch;
    return strict && media.strictCount() != 0 ? kStatusStrictWarnings : kStatusWouldLaunch;
}

}  // namespace launcher::inspector
