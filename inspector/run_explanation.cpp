#include "inspector/run_explanation.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "app/run_record.h"
#include "app/run_wording.h"
#include "inspector/dry_run_seam.h"
#include "inspector/launcher_image.h"
#include "inspector/parameter_origins.h"
#include "launch/installer_command.h"
#include "launch/service_launch.h"
#include "manifest/credential_scan.h"
#include "manifest/package_manifest.h"
#include "manifest/tag_line_reader.h"
#include "params/command_line_options.h"
#include "params/file_name_parameters.h"
#include "platform/ascii_case.h"
#include "platform/backslash_path.h"
#include "platform/report_text.h"
#include "platform/utf8.h"
#include "run/path_limit.h"

namespace launcher::inspector {
namespace {

std::string utf8(std::u16string_view text) { return utf8FromUtf16(text); }
std::string number(std::size_t value) { return std::to_string(value); }

// Far more than the launcher program takes, with its signature: a larger
// file is not read further.
constexpr std::size_t kLargestLauncher = std::size_t{16} << 20;
constexpr std::uint32_t kErrorPathNotFound = 3;  // ERROR_PATH_NOT_FOUND

// Text that is not set is null in JSON, and so is a line number of 0.
Json textOrNull(std::u16string_view text) {
    return text.empty() ? Json(nullptr) : Json(utf8FromUtf16(text));
}
Json lineOrNull(std::size_t line) { return line == 0 ? Json(nullptr) : Json(line); }

const char* optionResultKey(OptionScanResult result) {
    switch (result) {
        case OptionScanResult::ok:
            return "ok";
        case OptionScanResult::missingValue:
            return "missing-value";
        case OptionScanResult::unsafeValue:
            break;
    }
    return "unsafe-value";
}

// "<InstallerEXE>" without its angle brackets.
std::string tagKey(ManifestTag tag) {
    const std::u16string_view text = manifestTagText(tag);
    return utf8(text.substr(1, text.size() - 2));
}

// Whether the launch went to the process-launch service first, or may
// have where its registration cannot be checked.
// An <atom> line past kAtomsInDetail, which the record has just heard.
bool atomCounted(const RunRecord& record, const ManifestLineMatch& match) {
    return match.tag == ManifestTag::atom && record.atoms.size() > kAtomsInDetail;
}

bool serviceTried(const RunRecord& record, bool registryCheck) {
    return record.registered.has_value() && (*record.registered || !registryCheck);
}

// Why a registered service and then the shell would not start an installer
// whose path is longer than Windows opens: what is most likely, not certain.
std::string serviceCannotStartLongPath(const WideString& installerPath) {
    return "The installer path " + quotedForReport(installerPath) + " is " +
           reasons::longerThanWindowsOpens(installerPath) +
           ": the process-launch service most likely cannot start it (it starts programs with "
           "CreateProcessW, which takes no such path unless long paths are enabled on the "
           "system and the service declares that it handles them), and the shell is not asked.";
}

// The verdict: the run would launch when a route started the stand-in
// installer and the launcher's own file runs as the launcher; else it ends with 1 at the stage that
// failed (the launch stage when none did), for the reason the record gives or that a line hidden
// from the reading explains.
void decideVerdict(const PreparedLaunch& prepared, const RunRecord& record,
                   const std::vector<HiddenTag>& manifestHidden,
                   const std::optional<std::string>& launcherProblem, RunExplanation& explanation) {
    RunOutcome& outcome = explanation.outcome;
    // A file that does not run as the launcher runs none of its stages.
    if (launcherProblem) {
        outcome.failedStage = RunStage::ownDirectory;
        outcome.reason = *launcherProblem + ", so Windows does not run it as the launcher: " +
                         quotedForReport(explanation.shown(explanation.launcherPath)) +
                         " starts nothing.";
        return;
    }
    if (record.startedBy && !prepared.failedStage) {
        outcome.wouldLaunch = true;
        return;
    }
    outcome.failedStage = prepared.failedStage.value_or(RunStage::launch);
    const WideString installerPath =
        explanation.shown(buildInstallerArguments(prepared.request).installerPath);
    outcome.reason = record.stageFailureReason(prepared).value_or(
        record.installerFolder     ? reasons::installerIsFolder(installerPath)
        : !record.installerTooLong ? reasons::installerDoesNotOpen(installerPath)
        : serviceTried(record, explanation.registryCheck)
            ? serviceCannotStartLongPath(installerPath)
            : reasons::installerPathTooLong(installerPath));
    if (outcome.failedStage != RunStage::requiredFields) return;
    if (std::optional<std::string> hidden =
            reasons::requiredFieldHidden(prepared.request, record.installerLine, manifestHidden))
        outcome.reason = std::move(*hidden);
}

// What is fragile in the files the run read (the launcher's own file, the
// manifest, the atom files, the paths built from them): the warnings each
// stage's section lists, found from what the stages report.
class FileWarningsFinder {
public:
    FileWarningsFinder(const RunExplanation& explanation, const RunRecord& record,
                       const ParameterOrigins& origins, const LaunchRequest& last,
                       FileReader& files)
        : in_(explanation), record_(record), origins_(origins), last_(last), files_(files) {}

    // The launcher's own file, when it is there: whether it is the launcher.
    // A name that is not there is inspected as the launcher it would be.
    void launcherFile(std::vector<Warning>& into) {
        // Windows opens no such path, nor would it start one.
        if (isLongerThanWindowsOpens(in_.launcherPath)) return;
        std::string problem;
        // A folder never opens as a file: it is asked about only when the
        // open fails, which saves a call per launcher.
        FileOpenError error;
        const std::optional<std::string> bytes =
            readFilePrefix(files_, in_.launcherPath, kLargestLauncher + 1, error);
        if (!bytes && files_.isFolder(in_.launcherPath)) {
            problem = "The path is a folder";
        } else {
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

    // Why the launcher's own path cannot run as the launcher; nothing when
    // it can, or is not there.
    const std::optional<std::string>& launcherProblem() const { return launcherProblem_; }

    // The file name that carries the parameters ends like a copy's.
    void fileName(const WideString& name, std::vector<Warning>& into) {
        if (std::optional<Warning> renamed = renamedLauncher(name)) {
            into.push_back(std::move(*renamed));
            renamed_ = true;
        }
    }

    void manifestTried(const WideString& relativePath, const WideString& path, bool opened,
                       std::vector<Warning>& into) {
        if (!opened && isLongerThanWindowsOpens(path))
            into.push_back(longPath(utf8(relativePath), 0, "manifest", in_.shown(path)));
        if (opened) {
            std::vector<std::u16string_view> tags;
            for (const ManifestTagInfo& info : kManifestTags) tags.push_back(info.text);
            reading_.emplace(path, utf8(relativePath), std::move(tags));
        }
    }

    void piece(std::size_t line, std::size_t index, std::u16string_view text) {
        if (reading_) reading_->piece(line, index, text);
    }

    void manifestLine(std::size_t line, const ManifestLineMatch& match) {
        if (reading_) reading_->matched();
        const ManifestTagInfo* info = manifestTagInfo(match.tag);
        if (info != nullptr && isSingleValued(info->rule)) {
            TagLines& lines = singleValuedLines_[match.tag];
            lines.lines.push_back(line);
            lines.anyApplied = lines.anyApplied || match.applied;
            if (becomesStandingLine(info->rule, match.applied, match.value.empty(),
                                    lines.standing != 0))
                lines.standing = line;
        }
        if (info != nullptr && info->rule == TagRule::trueSets)
            warnIfAlmostTrue(manifestFile(), line, info->text, match.value);
    }

    // Past kAtomsInDetail, an atom's warnings are counted by kind in
    // `counted`, not listed in `into`.
    void atomTried(std::size_t index, const WideString& path, bool opened,
                   std::vector<Warning>& into, std::map<WarningKind, std::size_t>& counted) {
        finishAtomFile(into, counted);
        if (opened) {
            reading_.emplace(path, utf8(relativeToLauncher(path)),
                             std::vector<std::u16string_view>{kCredentialsTag});
            readingAtom_ = index;
        } else if (slashHidden_.count(index) == 0) {
            addAtomWarning(index, atomNotOpening(index, path, true), into, counted);
        }
    }

    void credentialLine(std::size_t line, const WideString& value) {
        if (!reading_) return;
        reading_->matched();
        warnIfAlmostTrue(reading_->file(), line, kCredentialsTag, value);
    }

    // Why none of a repeated tag's lines takes effect.
    static std::string noLineStands(const ManifestTagInfo& info, bool anyApplied) {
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

    void manifestRead(const LaunchRequest& request, std::vector<Warning>& into) {
        finishFile(into, &manifestHidden_);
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
            const WideString installerPath = buildInstallerArguments(request).installerPath;
            const bool tooLong = isLongerThanWindowsOpens(installerPath);
            if (tooLong)
                into.push_back(
                    longPath(file, record_.installerLine, "installer", in_.shown(installerPath)));
            installerWarnings(file, record_.installerLine, request.installerExe,
                              in_.shown(installerPath), tooLong || fileOpens(files_, installerPath),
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

    // The scan is over: the last atom file read, and the atoms it did not
    // reach whose files do not open.
    void credentialScanEnded(const LaunchRequest& request, std::size_t tried,
                             std::vector<Warning>& into,
                             std::map<WarningKind, std::size_t>& counted) {
        finishAtomFile(into, counted);
        for (std::size_t index = tried; index < record_.atoms.size(); ++index) {
            const WideString path = atomFilePath(request, record_.atoms[index].atom);
            if ((isLongerThanWindowsOpens(path) || !fileOpens(files_, path)) &&
                slashHidden_.count(index) == 0)
                addAtomWarning(index, atomNotOpening(index, path, false), into, counted);
        }
    }

    // The values the launcher passes unquoted: white space inside them.
    void launchValues(const LaunchRequest& request, std::vector<Warning>& into) const {
        if (std::optional<Warning> spaced = valueWithSpace(
                origins_.of(Parameter::dp).source == "manifest" ? manifestFile() : "",
                origins_.dpLine(), "\"/dp\"", request.dp))
            into.push_back(std::move(*spaced));
        const bool localeFromName = origins_.of(Parameter::locale).source == "file-name";
        if (!(renamed_ && localeFromName))
            if (std::optional<Warning> spaced =
                    valueWithSpace(localeFromName ? utf8(moduleFileName(in_.launcherPath)) : "", 0,
                                   "\"/locale\"", request.locale))
                into.push_back(std::move(*spaced));
    }

    // The manifest's tag lines that do not count, once it is read.
    const std::vector<HiddenTag>& manifestHidden() const { return manifestHidden_; }

private:
    std::string manifestFile() const { return utf8(last_.manifestRelativePath); }

    WideString relativeToLauncher(const WideString& path) const {
        const WideString directory = moduleDirectory(in_.launcherPath) + u'\\';
        return path.starts_with(directory) ? path.substr(directory.size()) : path;
    }

    // An atom file that does not open beside the installer, or whose path is
    // too long to be tried.
    Warning atomNotOpening(std::size_t index, const WideString& path, bool scanned) const {
        const RunRecord::Atom& atom = record_.atoms.at(index);
        if (isLongerThanWindowsOpens(path))
            return longPath(manifestFile(), atom.manifestLine, "atom file", in_.shown(path));
        return missingAtom(manifestFile(), atom.manifestLine, atom.atom, relativeToLauncher(path),
                           scanned);
    }

    void warnIfAlmostTrue(const std::string& file, std::size_t line, std::u16string_view tag,
                          const WideString& value) {
        if (std::optional<Warning> warning = almostTrue(file, line, tag, value))
            if (reading_) reading_->add(std::move(*warning));
    }

    static void addAtomWarning(std::size_t index, Warning warning, std::vector<Warning>& into,
                               std::map<WarningKind, std::size_t>& counted) {
        if (index < kAtomsInDetail)
            into.push_back(std::move(warning));
        else
            ++counted[warning.kind];
    }

    // The atom file being read is done: its warnings are listed, or counted
    // past kAtomsInDetail.
    void finishAtomFile(std::vector<Warning>& into, std::map<WarningKind, std::size_t>& counted) {
        const std::size_t index = std::exchange(readingAtom_, 0);
        if (index < kAtomsInDetail) return finishFile(into);
        std::vector<Warning> found;
        finishFile(found);
        for (Warning& warning : found) addAtomWarning(index, std::move(warning), into, counted);
    }

    // The file being read is done: its warnings go to `into`.
    void finishFile(std::vector<Warning>& into, std::vector<HiddenTag>* hidden = nullptr) {
        if (!reading_) return;
        reading_->finish(files_, into);
        if (hidden != nullptr) *hidden = reading_->hidden();
        reading_.reset();
    }

    // A "/" in the installer path: the atom files are looked for in a folder
    // named after the path, and what they say is lost.
    void slashWarning(const std::string& file, const LaunchRequest& request,
                      std::vector<Warning>& into) {
        LaunchRequest fixed = request;
        std::replace(fixed.installerExe.begin(), fixed.installerExe.end(), u'/', u'\\');
        std::string lost;
        std::size_t lostCount = 0;
        std::optional<WideString> credentials;
        for (std::size_t index = 0; index < record_.atoms.size(); ++index) {
            const WideString& atom = record_.atoms[index].atom;
            const WideString fixedPath = atomFilePath(fixed, atom);
            if (fileOpens(files_, atomFilePath(request, atom)) || !fileOpens(files_, fixedPath))
                continue;
            slashHidden_.insert(index);
            lost += (lost.empty() ? "" : ", ") + quotedForReport(atom);
            ++lostCount;
            if (!credentials && requiresCredentials(fixedPath)) credentials = atom;
        }
        into.push_back(
            {WarningKind::forwardSlash, file, record_.installerLine,
             "The installer path " + quotedForReport(request.installerExe) +
                 " holds \"/\", which the launcher does not take as a separator, so it looks "
                 "for the atom files in " +
                 quotedForReport(beforeLastBackslash(request.installerExe)) +
                 (lost.empty()
                      ? ""
                      : ", where " + lost + (lostCount == 1 ? " does" : " do") + " not open") +
                 (credentials ? ", and the " + plainForReport(kCredentialsTag) + "true of " +
                                    quotedForReport(*credentials) +
                                    " is lost: the launch does not go through the shell with the "
                                    "current user's credentials"
                              : "") +
                 "; write \"\\\" instead."});
    }

    bool requiresCredentials(const WideString& path) {
        TagLineReader reader(files_);
        if (!reader.open(path)) return false;
        WideString line;
        while (reader.nextLine(line)) {
            const std::optional<WideString> value = matchTag(line, kCredentialsTag);
            if (value && isTrueValue(*value)) return true;
        }
        return false;
    }

    const RunExplanation& in_;
    const RunRecord& record_;
    const ParameterOrigins& origins_;
    const LaunchRequest& last_;  // the request as the last stage left it
    FileReader& files_;
    std::optional<FileWarnings> reading_;  // the manifest or atom file being read
    std::size_t readingAtom_ = 0;          // the index of the atom file being read, if one is
    // The lines of each single-valued manifest tag, and the one whose value
    // stands (0: none does).
    struct TagLines {
        std::vector<std::size_t> lines;
        std::size_t standing = 0;
        bool anyApplied = false;
    };
    std::map<ManifestTag, TagLines> singleValuedLines_;
    std::optional<std::string> launcherProblem_;
    bool renamed_ = false;               // the file name ends like a copy's
    std::set<std::size_t> slashHidden_;  // atoms lost to a "/" in the installer path
    std::vector<HiddenTag> manifestHidden_;
};

// What the parts that explain a run share while it goes on: the section being
// written, each part into its own fields of it, and what the stages left.
struct Progress {
    StageSection section;
    std::size_t atomsTried = 0;  // atom files the credential scan tried
    // Past kAtomsInDetail: the manifest's atom lines not listed (the first
    // of them), and the atom files tried and opened.
    std::size_t atomLinesCounted = 0;
    std::size_t firstCountedLine = 0;
    std::size_t countedTried = 0;
    std::size_t countedOpened = 0;
    // The last atom file tried past kAtomsInDetail, told only if its
    // credential line decides the route.
    WideString countedPath;
    bool countedPathOpened = false;
    LaunchRequest last;  // the request as the last stage left it
};

// The launch stage's lines: the route, the command, what the stand-ins of the
// dry-run seam were handed.
class LaunchSectionText {
public:
    LaunchSectionText(const RunExplanation& explanation, const RunRecord& record,
                      const DryRunSeam& seam)
        : in_(explanation), record_(record), seam_(seam) {}

    void write(const LaunchRequest& request, std::vector<std::string>& lines) const {
        const InstallerCommand command = buildInstallerArguments(request);
        lines.push_back("route: " + routeText());
        if (record_.failure && seam_.coInitializeResult)
            lines.push_back("CoInitialize returned " +
                            hexForReport(static_cast<std::uint32_t>(*seam_.coInitializeResult)));
        const bool tooLong = isLongerThanWindowsOpens(command.installerPath);
        const std::string length = reasons::longerThanWindowsOpens(command.installerPath);
        const bool opens = seam_.installerOpens.value_or(true);
        const std::string found = record_.installerTooLong  ? " (" + length + ")"
                                  : record_.installerFolder ? " (a folder)"
                                  : tooLong && opens        ? " (found; " + length + ")"
                                  : opens                   ? " (found)"
                                                            : " (does not open)";
        lines.push_back("installer: " + quotedForReport(in_.shown(command.installerPath)) + found);
        lines.push_back("arguments: " + quotedForReport(command.arguments));
        lines.push_back("working directory: " +
                        quotedForReport(in_.shown(command.workingDirectory)));
        if (seam_.serviceCall)
            lines.push_back("service call: file " + quotedForReport(seam_.serviceCall->file) +
                            ", arguments " + quotedForReport(seam_.serviceCall->arguments) +
                            ", directory " + quotedForReport(seam_.serviceCall->directory));
    }

private:
    std::string registryDetail() const {
        if (!seam_.registryLookup) return "the class identifier has no text form";
        const RegistryLookup& lookup = *seam_.registryLookup;
        const std::string key = "HKEY_CLASSES_ROOT\\" + plainForReport(lookup.subKey);
        if (lookup.openStatus != kErrorSuccess)
            return key + " does not open (error " + std::to_string(lookup.openStatus) + ")";
        if (lookup.queryStatus && *lookup.queryStatus != kErrorSuccess)
            return key + ": its default value does not read into " +
                   std::to_string(kRegistryValueBufferBytes) + " bytes (error " +
                   std::to_string(*lookup.queryStatus) + ")";
        return key;
    }

    std::string routeText() const {
        if (record_.failure) return "the service route, which failed: " + *record_.failure;
        if (record_.requiringAtom)
            return "shell, because atom " + number(*record_.requiringAtom + 1) + " (line " +
                   number(record_.requiringLine) + ") requires the current user's credentials";
        if (!in_.registryCheck)
            return "service if it is registered, else shell; the registration check is not "
                   "available on Linux";
        if (record_.registered && *record_.registered)
            return "service, registered at " + registryDetail() +
                   "; the shell if the service does not start the installer";
        return "shell, because the process-launch service is not registered: " + registryDetail();
    }

    const RunExplanation& in_;
    const RunRecord& record_;
    const DryRunSeam& seam_;
};

// The launch stage's facts, from the outcome it left and from what the
// stand-ins of the dry-run seam were handed.
Json launchFacts(const RunExplanation& explanation, const RunRecord& record,
                 const DryRunSeam& seam) {
    const RunOutcome& outcome = explanation.outcome;
    Json facts;
    facts["installerPath"] = utf8(outcome.command->installerPath);
    facts["installerFound"] = seam.installerOpens.value_or(false);
    facts["arguments"] = utf8(outcome.command->arguments);
    facts["workingDirectory"] = utf8(outcome.command->workingDirectory);
    facts["firstRoute"] = record.routesTried.empty()
                              ? Json(nullptr)
                              : Json(wording::routeName(record.routesTried[0]));
    facts["registration"] = !record.registered           ? "not-checked"
                            : !explanation.registryCheck ? "not-available"
                            : *record.registered         ? "registered"
                                                         : "not-registered";
    facts["registryKey"] = nullptr;
    facts["registryOpenStatus"] = nullptr;
    facts["registryQueryStatus"] = nullptr;
    if (seam.registryLookup) {
        facts["registryKey"] = "HKEY_CLASSES_ROOT\\" + utf8(seam.registryLookup->subKey);
        facts["registryOpenStatus"] = seam.registryLookup->openStatus;
        if (seam.registryLookup->queryStatus)
            facts["registryQueryStatus"] = *seam.registryLookup->queryStatus;
    }
    facts["route"] = outcome.route ? Json(*outcome.route) : Json(nullptr);
    facts["routesTried"] = Json::array();
    for (const LaunchRoute route : record.routesTried)
        facts["routesTried"].push_back(wording::routeName(route));
    facts["serviceCall"] = nullptr;
    facts["shellRequest"] = nullptr;
    if (seam.serviceCall)
        facts["serviceCall"] = {{"file", utf8(seam.serviceCall->file)},
                                {"arguments", utf8(seam.serviceCall->arguments)},
                                {"directory", utf8(seam.serviceCall->directory)}};
    if (seam.shellRequest)
        facts["shellRequest"] = {
            {"verb", utf8(seam.shellRequest->verb)},
            {"file", utf8(explanation.shown(seam.shellRequest->file))},
            {"parameters", utf8(seam.shellRequest->parameters)},
            {"directory", utf8(explanation.shown(seam.shellRequest->directory))},
            {"mask", seam.shellRequest->mask},
            {"show", seam.shellRequest->show}};
    facts["failure"] = record.failure ? Json(*record.failure) : Json(nullptr);
    return facts;
}

// Words what the stages report, as they report it: each section's summary
// and the lines below it.
class SectionText final : public NullRunObserver {
public:
    SectionText(const RunExplanation& explanation, const RunRecord& record, Progress& progress)
        : in_(explanation), record_(record), progress_(progress) {}

    void optionValueTaken(int index, const char16_t* written, Parameter parameter,
                          const WideString& value) override {
        lines().push_back(wording::optionTaken(index, written, parameter, value));
    }

    void optionScanEnded(OptionScanResult result, int index, const char16_t* written,
                         const char16_t* /*following*/) override {
        lines().push_back(wording::optionScanEnded(result, index, written, !lines().empty()));
    }

    void manifestLocationTried(std::size_t tryNumber, const WideString& relativePath,
                               const WideString& path, bool opened) override {
        lines().push_back(wording::manifestTry(tryNumber, relativePath, in_.shown(path), opened));
    }

    void manifestLineMatched(std::size_t line, const ManifestLineMatch& match) override {
        if (!atomCounted(record_, match)) lines().push_back(wording::manifestLine(line, match));
    }

    void atomFileTried(std::size_t index, const WideString& path, bool opened) override {
        noteAtomWithoutCredentialLine();
        if (index >= kAtomsInDetail) return;
        atomLine(index, path, opened);
    }

    void credentialLineRead(std::size_t index, std::size_t line, const WideString& value,
                            bool required) override {
        if (index >= kAtomsInDetail) {
            // Past the detail only the line that decides the route is told,
            // below its atom.
            if (!required) return;
            atomLine(index, progress_.countedPath, progress_.countedPathOpened);
        }
        lines().push_back("  " + wording::credentialLine(line, value, required));
        awaitingCredentialLine_ = false;
    }

    // The file-name stage did not run: the option scan had set oid.
    void stageSkipped(RunStage /*stage*/) override {
        progress_.section.summary = wording::fileNameNotConsulted();
    }

    void stageFinished(RunStage stage, const LaunchRequest& request) override {
        // The stage's summary goes after its name, or below the lines of the
        // stages that list what they read.
        const std::string summary =
            wording::stageSummary(stage, request, moduleFileName(in_.launcherPath),
                                  record_.installerLine)
                .value_or(std::string());
        switch (stage) {
            case RunStage::ownDirectory:
            case RunStage::passThroughText:
            case RunStage::fileNameParameters:
            case RunStage::requiredFields:
                progress_.section.summary = summary;
                break;
            case RunStage::optionScan:
            case RunStage::launch:
                break;
            case RunStage::manifestLocation:
                if (record_.triedManifests.size() == 1) lines().push_back("try 2: not needed");
                break;
            case RunStage::manifestReading:
                if (lines().empty())
                    lines().push_back("no line of the manifest carries one of its tags");
                if (progress_.atomLinesCounted != 0)
                    lines().push_back(number(progress_.atomLinesCounted) +
                                      (progress_.atomLinesCounted == 1 ? " more <atom> line"
                                                                       : " more <atom> lines") +
                                      " from line " + number(progress_.firstCountedLine) +
                                      " on: atoms " + number(kAtomsInDetail + 1) + " to " +
                                      number(record_.atoms.size()) + ", counted, not listed");
                lines().push_back(summary);
                break;
            case RunStage::credentialScan:
                credentialScanLines(request, summary);
                break;
        }
    }

    void launch(const LaunchRequest& request, const DryRunSeam& seam) const {
        LaunchSectionText(in_, record_, seam).write(request, progress_.section.lines);
    }

private:
    std::vector<std::string>& lines() const { return progress_.section.lines; }

    void atomLine(std::size_t index, const WideString& path, bool opened) {
        const RunRecord::Atom& atom = record_.atoms.at(index);
        lines().push_back(
            wording::atomTried(index + 1, atom.atom, atom.manifestLine, in_.shown(path), opened));
        awaitingCredentialLine_ = opened;
    }

    // Below an atom file that opened but had no credential line, a note.
    void noteAtomWithoutCredentialLine() {
        if (awaitingCredentialLine_)
            lines().push_back("  no <RequiresCurrentUserCredentials> line");
        awaitingCredentialLine_ = false;
    }

    void credentialScanLines(const LaunchRequest& request, const std::string& summary) {
        noteAtomWithoutCredentialLine();
        progress_.section.summary = "atom files in the installer directory " +
                                    quotedForReport(beforeLastBackslash(request.installerExe));
        if (record_.atoms.empty()) lines().push_back("no atoms");
        const std::size_t listed = std::min(record_.atoms.size(), kAtomsInDetail);
        for (std::size_t index = progress_.atomsTried; index < listed; ++index)
            lines().push_back("atom " + number(index + 1) + " " +
                              quotedForReport(record_.atoms[index].atom) + " (manifest line " +
                              number(record_.atoms[index].manifestLine) +
                              "): not read, the scan had ended");
        if (record_.atoms.size() > kAtomsInDetail) {
            const std::size_t counted = record_.atoms.size() - kAtomsInDetail;
            lines().push_back(
                "atoms " + number(kAtomsInDetail + 1) + " to " + number(record_.atoms.size()) +
                ", counted, not listed: " + number(progress_.countedTried) + " of " +
                number(counted) + " tried (" + number(progress_.countedOpened) + " opened, " +
                number(progress_.countedTried - progress_.countedOpened) + " did not)" +
                (counted == progress_.countedTried
                     ? std::string()
                     : ", " + number(counted - progress_.countedTried) +
                           " not read, the scan had ended"));
        }
        lines().push_back(summary);
    }

    const RunExplanation& in_;
    const RunRecord& record_;
    Progress& progress_;
    bool awaitingCredentialLine_ = false;  // the atom file last tried opened, no line yet
};

// The JSON facts of each stage, as the stages report them.
class SectionFacts final : public NullRunObserver {
public:
    SectionFacts(const RunExplanation& explanation, const RunRecord& record, Progress& progress)
        : in_(explanation), record_(record), progress_(progress) {}

    void optionValueTaken(int index, const char16_t* written, Parameter parameter,
                          const WideString& value) override {
        facts()["options"].push_back(
            {{"argument", index},
             {"written", utf8(written)},
             {"option", std::string("/") + wording::parameterName(parameter)},
             {"value", utf8(value)}});
    }

    void optionScanEnded(OptionScanResult result, int index, const char16_t* /*written*/,
                         const char16_t* /*following*/) override {
        if (!facts().contains("options")) facts()["options"] = Json::array();
        facts()["result"] = optionResultKey(result);
        facts()["endedAt"] = index;
    }

    void manifestLocationTried(std::size_t /*tryNumber*/, const WideString& relativePath,
                               const WideString& path, bool opened) override {
        facts()["tries"].push_back({{"relativePath", utf8(relativePath)},
                                    {"path", utf8(in_.shown(path))},
                                    {"opened", opened}});
    }

    void manifestLineMatched(std::size_t line, const ManifestLineMatch& match) override {
        if (atomCounted(record_, match)) return;
        facts()["lines"].push_back({{"line", line},
                                    {"tag", tagKey(match.tag)},
                                    {"value", utf8(match.value)},
                                    {"applied", match.applied}});
    }

    void atomFileTried(std::size_t index, const WideString& path, bool opened) override {
        if (index < kAtomsInDetail) atomTriedFacts(index, path, opened);
    }

    void credentialLineRead(std::size_t index, std::size_t line, const WideString& value,
                            bool required) override {
        if (index >= kAtomsInDetail) {
            // Past the detail only the atom that decides the route is listed.
            if (!required) return;
            atomTriedFacts(index, progress_.countedPath, progress_.countedPathOpened);
        }
        facts()["atoms"].back()["credentialLines"].push_back(
            {{"line", line}, {"value", utf8(value)}, {"required", required}});
    }

    void stageSkipped(RunStage /*stage*/) override {
        facts()["consulted"] = false;
        for (const char* key : {"fileName", "followsPattern", "oid", "brand", "locale"})
            facts()[key] = nullptr;
    }

    void stageFinished(RunStage stage, const LaunchRequest& request) override {
        Json& facts = this->facts();
        switch (stage) {
            case RunStage::ownDirectory:
                facts["directory"] = utf8(request.exeDirectory);
                break;
            case RunStage::optionScan:
            case RunStage::launch:
                break;
            case RunStage::passThroughText:
                facts["args"] = textOrNull(request.args);
                break;
            case RunStage::fileNameParameters:
                fileNameFacts();
                break;
            case RunStage::manifestLocation:
                facts["opened"] = request.manifestRelativePath.empty()
                                      ? Json(nullptr)
                                      : Json(utf8(request.manifestRelativePath));
                break;
            case RunStage::manifestReading:
                if (!facts.contains("lines")) facts["lines"] = Json::array();
                if (progress_.atomLinesCounted != 0)
                    facts["atomLinesCounted"] = {{"fromLine", progress_.firstCountedLine},
                                                 {"count", progress_.atomLinesCounted}};
                facts["installerExe"] = textOrNull(request.installerExe);
                facts["installerLine"] = lineOrNull(record_.installerLine);
                facts["oem"] = request.oem;
                facts["oemLine"] = lineOrNull(record_.oemLine);
                break;
            case RunStage::requiredFields:
                facts["installer"] = !request.installerExe.empty();
                facts["dp"] = !request.dp.empty();
                break;
            case RunStage::credentialScan:
                credentialScanFacts(request);
                break;
        }
    }

    // The launch stage's facts read the outcome it left.
    void launch(const DryRunSeam& seam) const { facts() = launchFacts(in_, record_, seam); }

private:
    Json& facts() const { return progress_.section.facts; }

    void atomTriedFacts(std::size_t index, const WideString& path, bool opened) const {
        facts()["atoms"].push_back(
            atomFacts(index, utf8(in_.shown(path)), opened ? "opened" : "not-opened"));
    }

    Json atomFacts(std::size_t index, const std::string& path, const char* state) const {
        return {{"atom", utf8(record_.atoms[index].atom)},
                {"manifestLine", record_.atoms[index].manifestLine},
                {"path", path.empty() ? Json(nullptr) : Json(path)},
                {"state", state},
                {"credentialLines", Json::array()}};
    }

    void fileNameFacts() const {
        const WideString name = moduleFileName(in_.launcherPath);
        const std::optional<FileNameParameters> taken = parseFileNameParameters(name);
        Json& facts = this->facts();
        facts["consulted"] = true;
        facts["fileName"] = utf8(name);
        facts["followsPattern"] = taken.has_value();
        for (const char* key : {"oid", "brand", "locale"}) facts[key] = nullptr;
        if (!taken) return;
        facts["oid"] = utf8(taken->oid);
        facts["brand"] = utf8(taken->brand);
        facts["locale"] = utf8(taken->locale);
    }

    void credentialScanFacts(const LaunchRequest& request) const {
        Json& facts = this->facts();
        facts["installerDirectory"] = utf8(beforeLastBackslash(request.installerExe));
        if (record_.atoms.empty()) facts["atoms"] = Json::array();
        const std::size_t listed = std::min(record_.atoms.size(), kAtomsInDetail);
        for (std::size_t index = progress_.atomsTried; index < listed; ++index)
            facts["atoms"].push_back(atomFacts(index, "", "not-read"));
        if (record_.atoms.size() > kAtomsInDetail) {
            const std::size_t counted = record_.atoms.size() - kAtomsInDetail;
            facts["atomsCounted"] = {
                {"from", kAtomsInDetail + 1},
                {"count", counted},
                {"opened", progress_.countedOpened},
                {"notOpened", progress_.countedTried - progress_.countedOpened},
                {"notRead", counted - progress_.countedTried}};
        }
        facts["requiresCurrentUserCredentials"] = request.requiresCurrentUserCredentials;
    }

    const RunExplanation& in_;
    const RunRecord& record_;
    Progress& progress_;
};

// What the stages' reports show beyond their words: the warnings about the
// files read, where each parameter came from, and the run's outcome.
class RunFindings final : public NullRunObserver {
public:
    RunFindings(RunExplanation& explanation, const RunRecord& record, Progress& progress,
                FileReader& files)
        : out_(explanation),
          record_(record),
          progress_(progress),
          warnings_(explanation, record, origins_, progress.last, files) {}

    void optionValueTaken(int index, const char16_t* /*written*/, Parameter parameter,
                          const WideString& /*value*/) override {
        origins_.optionTaken(index, parameter);
    }

    void manifestLocationTried(std::size_t /*tryNumber*/, const WideString& relativePath,
                               const WideString& path, bool opened) override {
        warnings_.manifestTried(relativePath, path, opened, warnings());
    }

    void pieceRead(const WideString& /*path*/, std::size_t line, std::size_t index,
                   std::u16string_view text) override {
        warnings_.piece(line, index, text);
    }

    void manifestLineMatched(std::size_t line, const ManifestLineMatch& match) override {
        if (match.tag == ManifestTag::dpCodeName && match.applied && !match.value.empty())
            origins_.dpFromManifest(line);
        warnings_.manifestLine(line, match);
    }

    void atomFileTried(std::size_t index, const WideString& path, bool opened) override {
        warnings_.atomTried(index, path, opened, warnings(), counted());
    }

    void credentialLineRead(std::size_t /*index*/, std::size_t line, const WideString& value,
                            bool /*required*/) override {
        warnings_.credentialLine(line, value);
    }

    void stageFinished(RunStage stage, const LaunchRequest& request) override {
        RunOutcome& outcome = out_.outcome;
        switch (stage) {
            case RunStage::ownDirectory:
                warnings_.launcherFile(warnings());
                break;
            case RunStage::optionScan:
            case RunStage::requiredFields:
            case RunStage::launch:
                break;
            case RunStage::passThroughText:
                origins_.passThroughFinished(progress_.last, request);
                break;
            case RunStage::fileNameParameters: {
                const WideString name = moduleFileName(out_.launcherPath);
                if (!parseFileNameParameters(name)) {
                    warnings().push_back(unnamedLauncher(name, out_.packageFolders));
                    break;
                }
                warnings_.fileName(name, warnings());
                origins_.fileNameFinished(progress_.last, request);
                break;
            }
            case RunStage::manifestLocation:
                if (!request.manifestRelativePath.empty())
                    outcome.packageFolder = beforeLastBackslash(request.manifestRelativePath);
                break;
            case RunStage::manifestReading:
                if (!request.installerExe.empty()) outcome.installerExe = request.installerExe;
                warnings_.manifestRead(request, warnings());
                break;
            case RunStage::credentialScan:
                warnings_.credentialScanEnded(request, progress_.atomsTried, warnings(), counted());
                outcome.requiresCurrentUserCredentials = request.requiresCurrentUserCredentials;
                break;
        }
    }

    // What the launch stage hands the installer, the route that starts it,
    // and what is fragile in the values it passes.
    void launch(const LaunchRequest& request) {
        const InstallerCommand command = buildInstallerArguments(request);
        RunOutcome& outcome = out_.outcome;
        outcome.command = InstallerCommand{out_.shown(command.installerPath), command.arguments,
                                           out_.shown(command.workingDirectory)};
        // Where the registration cannot be checked, the run took the shell
        // only for want of it.
        const bool undecided = !out_.registryCheck && record_.registered.has_value();
        if (record_.startedBy)
            outcome.route = undecided ? "service-or-shell" : wording::routeName(*record_.startedBy);
        warnings_.launchValues(request, warnings());
    }

    // After the run: each parameter's origin and the verdict.
    void finish(const PreparedLaunch& prepared) {
        const LaunchRequest& request = prepared.request;
        const bool manifestRead = out_.section(RunStage::manifestReading) != nullptr;
        origins_.report(request, manifestRead, out_.parameterLines, out_.parameters);
        if (origins_.dpSet(request)) out_.outcome.codeName = request.dp;
        decideVerdict(prepared, record_, warnings_.manifestHidden(), warnings_.launcherProblem(),
                      out_);
    }

private:
    std::vector<Warning>& warnings() const { return progress_.section.warnings; }
    std::map<WarningKind, std::size_t>& counted() const {
        return progress_.section.warningsCounted;
    }

    RunExplanation& out_;
    const RunRecord& record_;
    Progress& progress_;
    ParameterOrigins origins_;
    FileWarningsFinder warnings_;  // after what it reads: origins_
};

// Tells what the stages report to each part that explains the run, and puts
// the section they wrote together in the explanation once its stage is over.
class Explainer final : public NullRunObserver {
public:
    Explainer(RunExplanation& explanation, const RunRecord& record, FileReader& files,
              ExplanationDetail detail)
        : out_(explanation),
          record_(record),
          withText_(detail == ExplanationDetail::textAndFacts || detail == ExplanationDetail::text),
          withFacts_(detail == ExplanationDetail::textAndFacts ||
                     detail == ExplanationDetail::facts),
          text_(explanation, record, progress_),
          facts_(explanation, record, progress_),
          findings_(explanation, record, progress_, files) {}

    void optionValueTaken(int index, const char16_t* written, Parameter parameter,
                          const WideString& value) override {
        tell(&RunObserver::optionValueTaken, index, written, parameter, value);
    }
    void optionScanEnded(OptionScanResult result, int index, const char16_t* written,
                         const char16_t* following) override {
        tell(&RunObserver::optionScanEnded, result, index, written, following);
    }
    void manifestLocationTried(std::size_t tryNumber, const WideString& relativePath,
                               const WideString& path, bool opened) override {
        tell(&RunObserver::manifestLocationTried, tryNumber, relativePath, path, opened);
    }
    void pieceRead(const WideString& path, std::size_t line, std::size_t index,
                   std::u16string_view text) override {
        tell(&RunObserver::pieceRead, path, line, index, text);
    }
    void manifestLineMatched(std::size_t line, const ManifestLineMatch& match) override {
        tell(&RunObserver::manifestLineMatched, line, match);
        if (atomCounted(record_, match) && progress_.atomLinesCounted++ == 0)
            progress_.firstCountedLine = line;
    }
    void atomFileTried(std::size_t index, const WideString& path, bool opened) override {
        tell(&RunObserver::atomFileTried, index, path, opened);
        ++progress_.atomsTried;
        if (index < kAtomsInDetail) return;
        ++progress_.countedTried;
        progress_.countedOpened += opened;
        progress_.countedPath = path;
        progress_.countedPathOpened = opened;
    }
    void credentialLineRead(std::size_t index, std::size_t line, const WideString& value,
                            bool required) override {
        tell(&RunObserver::credentialLineRead, index, line, value, required);
    }
    void stageSkipped(RunStage stage) override {
        tell(&RunObserver::stageSkipped, stage);
        push(stage);
    }
    void stageFinished(RunStage stage, const LaunchRequest& request) override {
        tell(&RunObserver::stageFinished, stage, request);
        push(stage);
        progress_.last = request;
    }

    // After the run: the launch section, the parameters and the verdict.
    void finish(const PreparedLaunch& prepared, const DryRunSeam& seam) {
        if (!prepared.failedStage) {
            findings_.launch(prepared.request);  // before the facts, which read the outcome
            if (withText_) text_.launch(prepared.request, seam);
            if (withFacts_) facts_.launch(seam);
            push(RunStage::launch);
        }
        findings_.finish(prepared);
    }

private:
    template <typename... Params, typename... Args>
    void tell(void (RunObserver::*event)(Params...), const Args&... args) {
        if (withText_) (text_.*event)(args...);
        if (withFacts_) (facts_.*event)(args...);
        (findings_.*event)(args...);
    }

    void push(RunStage stage) {
        progress_.section.stage = stage;
        out_.sections.push_back(std::exchange(progress_.section, StageSection{}));
    }

    RunExplanation& out_;
    const RunRecord& record_;
    const bool withText_;
    const bool withFacts_;
    Progress progress_;
    SectionText text_;
    SectionFacts facts_;
    RunFindings findings_;
};

bool needsQuotes(const WideString& argument) {
    return argument.empty() || argument.find_first_of(u" \t\n\v\"") != WideString::npos;
}

// Quoted so that the C runtime's splitting gives `argument` back: backslashes
// are doubled where a quote follows them, and quotes are escaped.
WideString quotedArgument(const WideString& argument) {
    if (!needsQuotes(argument)) return argument;
    WideString out = u"\"";
    std::size_t backslashes = 0;
    for (const char16_t c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, u'\\');
    out += u'"';
    return out;
}

}  // namespace

const StageSection* RunExplanation::section(RunStage stage) const {
    for (const StageSection& section : sections)
        if (section.stage == stage) return &section;
    return nullptr;
}

std::size_t RunExplanation::warningCount() const {
    std::size_t count = 0;
    for (const StageSection& section : sections) {
        count += section.warnings.size();
        for (const auto& [kind, counted] : section.warningsCounted) count += counted;
    }
    return count;
}

std::vector<const Warning*> RunExplanation::warnings() const {
    std::vector<const Warning*> all;
    for (const StageSection& section : sections)
        for (const Warning& warning : section.warnings) all.push_back(&warning);
    return all;
}

WideString RunExplanation::shown(WideString path) const {
    if (separator != u'\\') std::replace(path.begin(), path.end(), u'\\', separator);
    return path;
}

WideString rawCommandLineFor(const WideString& launcherPath,
                             const std::vector<WideString>& arguments) {
    WideString line = u'"' + launcherPath + u'"';
    for (const WideString& argument : arguments) line += u' ' + quotedArgument(argument);
    return line;
}

RunExplanation explainRun(const ExplanationInput& input, FileReader& files,
                          WindowsInterface* system) {
    RunExplanation explanation;
    explanation.registryCheck = system != nullptr;
    explanation.separator = input.separator;
    // Needed only where the file name gives no package: a medium's launchers
    // do not each copy its folders.
    if (input.folderNames != nullptr && !parseFileNameParameters(input.launcherFileName))
        for (const WideString& folder : *input.folderNames)
            if (startsWithIgnoringAsciiCase(folder, kPackageDirectoryPrefix))
                explanation.packageFolders.push_back(folder);
    std::sort(explanation.packageFolders.begin(), explanation.packageFolders.end());
    explanation.launcherPath = input.launcherDirectory + u'\\' + input.launcherFileName;
    explanation.commandLine = input.commandLine.value_or(
        rawCommandLineFor(explanation.shown(explanation.launcherPath), input.arguments));
    explanation.argv.push_back(explanation.launcherPath);
    explanation.argv.insert(explanation.argv.end(), input.arguments.begin(), input.arguments.end());

    std::vector<const char16_t*> argv;
    for (const WideString& argument : explanation.argv) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(explanation.argv.size());

    // The dry run reads as the launcher would; the inspector's own checks
    // read again only what it did not read whole.
    std::optional<FileLooks> ownLooks;
    FileLooks& looks = input.fileLooks != nullptr ? *input.fileLooks : ownLooks.emplace(files);
    DryRunSeam seam(looks.seen(), system, explanation.launcherPath, explanation.commandLine);
    RunRecord record;
    Explainer explainer(explanation, record, looks.cached(), input.detail);
    RunObserverFanOut<RunRecord, Explainer> observer(&record, &explainer);
    const PreparedLaunch prepared = prepareLaunch(argc, argv.data(), seam, &observer);
    if (!prepared.failedStage) runLaunchStage(seam, prepared.request, &observer);
    explainer.finish(prepared, seam);
    return explanation;
}

}  // namespace launcher::inspector
