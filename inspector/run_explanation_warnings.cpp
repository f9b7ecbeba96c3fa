#include "inspector/run_explanation_warnings.h"

#include <algorithm>
#include <utility>

#include "inspector/launcher_image.h"
#include "launch/installer_command.h"
#include "manifest/credential_scan.h"
#include "platform/backslash_path.h"
#include "platform/report_text.h"
#include "platform/utf8.h"
#include "run/path_limit.h"

namespace launcher::inspector {
namespace {

// A file's name as a warning keeps it: its bytes, UTF-8 or not
// (utf16FromPosixBytes).
std::string utf8(std::u16string_view text) { return posixBytesFromUtf16(text); }
std::string number(std::size_t value) { return std::to_string(value); }

}  // namespace

// A problem is both listed as a warning and kept in launcherProblem_. A path that is too long, a
// file that does not exist and an image without a problem leave both untouched.
void FileWarningsFinder::launcherFile(std::vector<Warning>& into) {
    // Windows opens no such path, nor would it start one.
    if (isLongerThanWindowsOpens(in_.launcherPath)) return;
    std::string problem;
    // A folder never opens as a file: it is asked about only when the
    // open fails, which saves a call per launcher.
    FileOpenError error;
    // Asks for one byte over the limit, to tell a file of exactly 16 MiB, which passes with
    // 16777216 bytes, from a larger one, which gives 16777217.
    const std::optional<std::string> bytes =
        readFilePrefix(files_, in_.launcherPath, kLargestLauncher + 1, error);
    if (!bytes && files_.isFolder(in_.launcherPath)) {
        problem = "The path is a folder";
    } else {
        // The launcher's file need not exist for the run to be explained, so its absence is not a
        // problem; other open errors are.
        if (!bytes && (error.code == kErrorFileNotFound || error.code == kErrorPathNotFound))
            return;
        if (!bytes) {
            problem = error.notADiskFile
                          ? "The path names a device, not a file"
                          : "The file cannot be read (error " + number(error.code) + ")";
        } else if (bytes->size() > kLargestLauncher) {
            problem = "The file is larger than " + number(kLargestLauncher >> 20) +
                      " MiB, far larger than the launcher program";
        } else if (const std::optional<std::string> image = launcherImageProblem(*bytes)) {
            problem = "The file " + *image;
        } else {
            return;
        }
    }
    launcherProblem_ = problem;
    into.push_back({WarningKind::notALauncher, utf8(moduleFileName(in_.launcherPath)), 0,
                    problem + ", so it is not the launcher and does not run as one; copy the "
                              "launcher program (kvlaunch.exe) under this name."});
}

void FileWarningsFinder::fileName(const WideString& name, std::vector<Warning>& into) {
    if (std::optional<Warning> renamed = renamedLauncher(name)) {
        // The values it gives are named after the launcher's file name.
        renamed->supersedesAt = {{utf8(name), 0}};
        into.push_back(std::move(*renamed));
    }
}

void FileWarningsFinder::commandLine(std::vector<Warning>& into) const {
    if (std::optional<std::string> text =
            wording::miscasedMarker(in_.commandLine, record_.optionEndWritten))
        into.push_back({WarningKind::argsLetterCase, "", 0, std::move(*text)});
}

void FileWarningsFinder::manifestTried(const WideString& relativePath, const WideString& path,
                                       bool opened, std::vector<Warning>& into) {
    if (!opened && isLongerThanWindowsOpens(path))
        into.push_back(longPath(utf8(relativePath), 0, "manifest", in_.shown(path)));
    if (opened) {
        std::vector<std::u16string_view> tags;
        for (const ManifestTagInfo& info : kManifestTags) tags.push_back(info.text);
        startFile(path, utf8(relativePath), std::move(tags), u'm');
    }
}

void FileWarningsFinder::piece(std::size_t line, std::size_t index, std::u16string_view text) {
    if (reading_) reading_->piece(line, index, text);
}

// Notes the lines of each single-valued tag for manifestRead, which warns of repeats once all of
// them are known. A tag without an entry in the table is only reported to the reader as matched.
void FileWarningsFinder::manifestLine(std::size_t line, const ManifestLineMatch& match) {
    if (reading_) reading_->matched();
    const ManifestTagInfo* info = manifestTagInfo(match.tag);
    if (info != nullptr && isSingleValued(info->rule)) {
        TagLines& lines = singleValuedLines_[match.tag];
        lines.lines.push_back(line);
        lines.anyApplied = lines.anyApplied || match.applied;
        // A standing line of 0 means that none stands yet. Lines that do not stand stay in the
        // list, since the warning names them too.
        if (becomesStandingLine(info->rule, match.applied, match.value.empty(),
                                lines.standing != 0))
            lines.standing = line;
    }
    if (info != nullptr && info->rule == TagRule::trueSets)
        warnIfAlmostTrue(manifestFile(), line, info->text, match.value);
}

void FileWarningsFinder::atomTried(std::size_t index, const WideString& path, bool opened,
                                   std::vector<Warning>& into,
                                   std::map<WarningKind, std::size_t>& counted,
                                   std::map<WarningKind, std::size_t>& pastLimit) {
    finishAtomFile(into, counted, pastLimit);
    if (opened) {
        startFile(path, utf8(relativeToLauncher(path)),
                  std::vector<std::u16string_view>{kCredentialsTag}, u'a');
        readingAtom_ = index;
    } else {
        addAtomWarning(index, atomNotOpening(index, path, true), into, counted);
    }
}

void FileWarningsFinder::credentialLine(std::size_t line, const WideString& value) {
    if (!reading_) return;
    reading_->matched();
    warnIfAlmostTrue(reading_->file(), line, kCredentialsTag, value);
}

// Gives the reason for a repeated tag of which no line stands. Two empty lines that were applied
// give "none has a value"; if neither was applied, the text names the option instead.
std::string FileWarningsFinder::noLineStands(const ManifestTagInfo& info, bool anyApplied) {
    switch (info.rule) {
        case TagRule::firstNonEmptyWins:
            // The lines take effect while the field is empty: none did
            // when an option had set it.
            return anyApplied ? "none has a value"
                              : "none does, \"/" + std::string(info.name) + "\" was given";
        case TagRule::trueSets:
            return "none is \"true\"";
        case TagRule::lastWins:
        case TagRule::appends:
            break;
    }
    return "";
}

void FileWarningsFinder::manifestRead(const LaunchRequest& request, std::vector<Warning>& into,
                                      std::map<WarningKind, std::size_t>& pastLimit) {
    finishFile(into, pastLimit, &manifestHidden_);
    const std::string file = utf8(request.manifestRelativePath);
    for (const ManifestTagInfo& info : kManifestTags) {
        const auto found = singleValuedLines_.find(info.tag);
        if (found == singleValuedLines_.end() || found->second.lines.size() < 2) continue;
        const TagLines& lines = found->second;
        into.push_back(repeatedTag(
            file, info.text, lines.lines,
            lines.standing != 0 ? std::optional<std::size_t>(lines.standing) : std::nullopt,
            noLineStands(info, lines.anyApplied)));
    }
    if (!request.installerExe.empty()) {
        // The run may end before the launch stage builds the command.
        const WideString installerPath = installerPathFor(request);
        const bool tooLong = isLongerThanWindowsOpens(installerPath);
        if (tooLong)
            into.push_back(
                longPath(file, record_.installerLine, "installer", in_.shown(installerPath)));
        installerWarnings(file, record_.installerLine, request.installerExe,
                          in_.shown(installerPath), !tooLong && fileOpens(files_, installerPath),
                          into);
        if (std::optional<Warning> outside =
                outsideMedium(file, record_.installerLine, request.exeDirectory,
                              request.installerExe, in_.separator))
            into.push_back(std::move(*outside));
    }
    if (request.installerExe.find(u'/') != WideString::npos) slashWarning(file, request, into);
    std::stable_sort(into.begin(), into.end(),
                     [](const Warning& a, const Warning& b) { return a.line < b.line; });
}

void FileWarningsFinder::credentialScanEnded(const LaunchRequest& request, std::size_t tried,
                                             std::vector<Warning>& into,
                                             std::map<WarningKind, std::size_t>& counted,
                                             std::map<WarningKind, std::size_t>& pastLimit) {
    finishAtomFile(into, counted, pastLimit);
    for (std::size_t index = tried; index < record_.atoms.size(); ++index) {
        const WideString path = atomFilePath(request, record_.atoms[index].atom);
        if (isLongerThanWindowsOpens(path) || !fileOpens(files_, path))
            addAtomWarning(index, atomNotOpening(index, path, false), into, counted);
    }
}

void FileWarningsFinder::launchValues(const LaunchRequest& request,
                                      std::vector<Warning>& into) const {
    if (std::optional<Warning> spaced =
            valueWithSpace(origins_.of(Parameter::dp).source == "manifest" ? manifestFile() : "",
                           origins_.dpLine(), "\"/dp\"", request.dp))
        into.push_back(std::move(*spaced));
    const bool localeFromName = origins_.of(Parameter::locale).source == "file-name";
    if (std::optional<Warning> spaced =
            valueWithSpace(localeFromName ? utf8(moduleFileName(in_.launcherPath)) : "", 0,
                           "\"/locale\"", request.locale))
        into.push_back(std::move(*spaced));
}

std::string FileWarningsFinder::manifestFile() const { return utf8(last_.manifestRelativePath); }

WideString FileWarningsFinder::relativeToLauncher(const WideString& path) const {
    // The backslash belongs to the prefix so that only whole folder names match: with the launcher
    // in C:\disc, C:\disc\pkg\a becomes pkg\a, while C:\disc2\a stays whole.
    const WideString directory = moduleDirectory(in_.launcherPath) + u'\\';
    return path.starts_with(directory) ? path.substr(directory.size()) : path;
}

Warning FileWarningsFinder::atomNotOpening(std::size_t index, const WideString& path,
                                           bool scanned) const {
    const RunRecord::Atom& atom = record_.atoms.at(index);
    if (isLongerThanWindowsOpens(path))
        return longPath(manifestFile(), atom.manifestLine, "atom file", in_.shown(path));
    return missingAtom(manifestFile(), atom.manifestLine, atom.atom, relativeToLauncher(path),
                       scanned);
}

void FileWarningsFinder::warnIfAlmostTrue(const std::string& file, std::size_t line,
                                          std::u16string_view tag, const WideString& value) {
    // Goes to the reader rather than straight to a list, so it comes out with the file's other
    // findings in finishFile; with no file being read it is dropped.
    if (std::optional<Warning> warning = almostTrue(file, line, tag, value))
        if (reading_) reading_->add(std::move(*warning));
}

void FileWarningsFinder::addAtomWarning(std::size_t index, Warning warning,
                                        std::vector<Warning>& into,
                                        std::map<WarningKind, std::size_t>& counted,
                                        const SupersedingWarnings* alongside) {
    if (index < kAtomsInDetail) return into.push_back(std::move(warning));
    // Counted, a warning is never seen again: what supersedes it is known
    // by now, in the warnings listed and in those found alongside it.
    if (!listedBeforeCounting_) {
        // Filled once, at the first warning to be counted. Atoms are taken in rising order, so no
        // detailed atom can add a listed warning afterwards.
        listedBeforeCounting_.emplace();
        for (const StageSection& section : in_.sections)
            listedBeforeCounting_->add(section.warnings);
        listedBeforeCounting_->add(into);
    }
    if (listedBeforeCounting_->supersede(warning) ||
        (alongside != nullptr && alongside->supersede(warning)))
        return;
    ++counted[warning.kind];
}

void FileWarningsFinder::finishAtomFile(std::vector<Warning>& into,
                                        std::map<WarningKind, std::size_t>& counted,
                                        std::map<WarningKind, std::size_t>& pastLimit) {
    const std::size_t index = std::exchange(readingAtom_, 0);
    if (index < kAtomsInDetail) return finishFile(into, pastLimit);
    // Past the atoms told in detail, all of a file's warnings are counted.
    std::vector<Warning> found;
    finishFile(found, counted);
    SupersedingWarnings alongside;
    alongside.add(found);
    for (Warning& warning : found)
        addAtomWarning(index, std::move(warning), into, counted, &alongside);
}

void FileWarningsFinder::startFile(const WideString& path, std::string file,
                                   std::vector<std::u16string_view> tags, char16_t readFor) {
    // The same file read for the same tags, named the same way, shows the
    // same: the launchers of a medium share what it holds.
    findingsKey_ = readFor + (utf16FromPosixBytes(file) + u'\0') + path;
    found_ = looks_.findings(findingsKey_);
    if (!found_) reading_.emplace(path, std::move(file), std::move(tags));
}

void FileWarningsFinder::finishFile(std::vector<Warning>& into,
                                    std::map<WarningKind, std::size_t>& pastLimit,
                                    std::vector<HiddenTag>* hidden) {
    if (reading_) {
        auto findings = std::make_shared<FileLooks::Findings>();
        reading_->finish(files_, findings->warnings, findings->pastLimit);
        findings->hidden = reading_->hidden();
        reading_.reset();
        found_ = looks_.keepFindings(findingsKey_, std::move(findings));
    }
    if (!found_) return;
    into.insert(into.end(), found_->warnings.begin(), found_->warnings.end());
    for (const auto& [kind, count] : found_->pastLimit) pastLimit[kind] += count;
    if (hidden != nullptr) *hidden = found_->hidden;
    found_.reset();
}

void FileWarningsFinder::slashWarning(const std::string& file, const LaunchRequest& request,
                                      std::vector<Warning>& into) {
    // Looks for the atoms again as if the path had backslashes. For setup\x/app.exe the launcher
    // searches in setup, the corrected path in setup\x, so an atom file found only in setup\x is
    // lost through the slash.
    LaunchRequest fixed = request;
    std::replace(fixed.installerExe.begin(), fixed.installerExe.end(), u'/', u'\\');
    std::string lost;
    std::optional<WideString> credentials;
    std::vector<WarningPlace> lostAt;
    for (std::size_t index = 0; index < record_.atoms.size(); ++index) {
        const WideString& atom = record_.atoms[index].atom;
        const WideString fixedPath = atomFilePath(fixed, atom);
        // An atom that opens now has lost nothing, and one that opens in neither place is not
        // missing because of the slash.
        if (fileOpens(files_, atomFilePath(request, atom)) || !fileOpens(files_, fixedPath))
            continue;
        lostAt.push_back({file, record_.atoms[index].manifestLine});
        lost += (lost.empty() ? "" : ", ") + quotedForReport(atom);
        // The first lost atom that requires credentials is enough for the warning, so later files
        // are not read for it.
        if (!credentials && atomFileRequiresCredentials(files_, fixedPath)) credentials = atom;
    }
    into.push_back(
        {WarningKind::forwardSlash, file, record_.installerLine,
         "The installer path " + quotedForReport(request.installerExe) +
             " holds \"/\", which the launcher does not take as a separator, so it looks "
             "for the atom files in " +
             quotedForReport(beforeLastBackslash(request.installerExe)) +
             (lost.empty()
                  ? ""
                  : ", where " + lost + (lostAt.size() == 1 ? " does" : " do") + " not open") +
             (credentials ? ", and the " + plainForReport(kCredentialsTag) + "true of " +
                                quotedForReport(*credentials) +
                                " is lost: the launch does not go through the shell with the "
                                "current user's credentials"
                          : "") +
             "; write \"\\\" instead."});
    // The atoms' warnings tell the same mistake.
    into.back().supersedesAt = std::move(lostAt);
}

}  // namespace launcher::inspector
