#include "inspector/run_explanation.h"

#include <algorithm>
#include <array>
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
#include "platform/report_text.h"
#include "platform/utf8.h"
#include "run/path_limit.h"

namespace launcher::inspector {
namespace {

std::string utf8(std::u16string_view text) { return utf8FromUtf16(text); }
std::string number(std::size_t value) { return std::to_string(value); }

// Text that is not set is null in JSON, and so is a line number of 0.
Json textOrNull(std::u16string_view text) {
    return text.empty() ? Json(nullptr) : Json(utf8FromUtf16(text));
}
Json lineOrNull(std::size_t line) { return line == 0 ? Json(nullptr) : Json(line); }

const char* optionResultKey(OptionScanResult result) {
    constexpr const char* kKeys[] = {"ok", "missing-value", "unsafe-value"};
    return kKeys[static_cast<std::size_t>(result)];
}

// "<InstallerEXE>" without its angle brackets.
std::string tagKey(ManifestTag tag) {
    const std::u16string_view text = manifestTagText(tag);
    return utf8(text.substr(1, text.size() - 2));
}

// The required field that is missing because its line does not count: the
// reason says which line and why. Nothing when no hidden line explains it.
std::optional<std::string> hiddenFieldReason(const LaunchRequest& request,
                                             std::size_t installerLine,
                                             const std::vector<HiddenTag>& manifestHidden) {
    const bool installer = request.installerExe.empty();
    if (installer && installerLine != 0) return std::nullopt;
    const std::u16string_view tag =
        manifestTagText(installer ? ManifestTag::installerExe : ManifestTag::dpCodeName);
    for (const HiddenTag& hidden : manifestHidden) {
        if (hidden.tag != tag) continue;
        return std::string(installer ? "" : "No \"/dp\" value was given and ") +
               (installer ? "The manifest " : "the manifest ") +
               quotedForReport(request.manifestRelativePath) + " has no " + plainForReport(tag) +
               " line that counts: " + hidden.why + ".";
    }
    return std::nullopt;
}

// The verdict: the run would launch when a route started the stand-in
// installer; else it ends with 1 at the stage that failed (the launch stage
// when none did), for the reason the record gives or that a line hidden from
// the reading explains.
void decideVerdict(const PreparedLaunch& prepared, const RunRecord& record,
                   const std::vector<HiddenTag>& manifestHidden, RunExplanation& explanation) {
    RunOutcome& outcome = explanation.outcome;
    if (record.startedBy && !prepared.failedStage) {
        outcome.wouldLaunch = true;
        return;
    }
    outcome.failedStage = prepared.failedStage.value_or(RunStage::launch);
    const WideString installerPath =
        explanation.shown(buildInstallerArguments(prepared.request).installerPath);
    outcome.reason = record.stageFailureReason(prepared).value_or(
        record.installerTooLong ? reasons::installerPathTooLong(installerPath)
                                : reasons::installerDoesNotOpen(installerPath));
    if (outcome.failedStage != RunStage::requiredFields) return;
    if (std::optional<std::string> hidden =
            hiddenFieldReason(prepared.request, record.installerLine, manifestHidden))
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
    void launcherFile(std::vector<Warning>& into) {
        const std::optional<std::string> bytes = readWholeFile(files_, in_.launcherPath);
        if (!bytes) return;
        if (const std::optional<std::string> problem = launcherImageProblem(*bytes))
            into.push_back(
                {WarningKind::notALauncher, utf8(moduleFileName(in_.launcherPath)), 0,
                 "The file " + *problem +
                     ", so it is not the launcher and does not run as one; copy the launcher "
                     "program (kvlaunch.exe) under this name."});
    }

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

    void atomTried(std::size_t index, const WideString& path, bool opened,
                   std::vector<Warning>& into) {
        finishFile(into);
        if (opened)
            reading_.emplace(path, utf8(relativeToLauncher(path)),
                             std::vector<std::u16string_view>{kCredentialsTag});
        else if (slashHidden_.count(index) == 0)
            into.push_back(atomNotOpening(index, path, true));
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
        }
        if (request.installerExe.find(u'/') != WideString::npos) slashWarning(file, request, into);
        std::stable_sort(into.begin(), into.end(),
                         [](const Warning& a, const Warning& b) { return a.line < b.line; });
    }

    // The scan is over: the last atom file read, and the atoms it did not
    // reach whose files do not open.
    void credentialScanEnded(const LaunchRequest& request, std::size_t tried,
                             std::vector<Warning>& into) {
        finishFile(into);
        for (std::size_t index = tried; index < record_.atoms.size(); ++index) {
            const WideString path = atomFilePath(request, record_.atoms[index].atom);
            if ((isLongerThanWindowsOpens(path) || !fileOpens(files_, path)) &&
                slashHidden_.count(index) == 0)
                into.push_back(atomNotOpening(index, path, false));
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
                 quotedForReport(moduleDirectory(request.installerExe)) +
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
    // The lines of each single-valued manifest tag, and the one whose value
    // stands (0: none does).
    struct TagLines {
        std::vector<std::size_t> lines;
        std::size_t standing = 0;
        bool anyApplied = false;
    };
    std::map<ManifestTag, TagLines> singleValuedLines_;
    bool renamed_ = false;               // the file name ends like a copy's
    std::set<std::size_t> slashHidden_;  // atoms lost to a "/" in the installer path
    std::vector<HiddenTag> manifestHidden_;
};

// The launch stage's section, from the record and from what the stand-ins of
// the dry-run seam were handed.
class LaunchSectionWriter {
public:
    LaunchSectionWriter(RunExplanation& explanation, const RunRecord& record,
                        const DryRunSeam& seam, const FileWarningsFinder& warnings)
        : out_(explanation), record_(record), seam_(seam), warnings_(warnings) {}

    // The launch stage's section: the route, the command, what the stand-ins
    // were handed; the outcome's route and command.
    void write(const LaunchRequest& request, StageSection& current) {
        const InstallerCommand command = buildInstallerArguments(request);
        current.lines.push_back("route: " + routeText());
        if (record_.failure && seam_.coInitializeResult)
            current.lines.push_back(
                "CoInitialize returned " +
                hexForReport(static_cast<std::uint32_t>(*seam_.coInitializeResult)));
        const bool tooLong = isLongerThanWindowsOpens(command.installerPath);
        const std::string length = reasons::longerThanWindowsOpens(command.installerPath);
        const bool opens = seam_.installerOpens.value_or(true);
        const std::string found = record_.installerTooLong ? " (" + length + ")"
                                  : tooLong && opens
                                      ? " (found; " + length + ": only the service may start it)"
                                  : opens ? " (found)"
                                          : " (does not open)";
        current.lines.push_back("installer: " + quotedForReport(out_.shown(command.installerPath)) +
                                found);
        current.lines.push_back("arguments: " + quotedForReport(command.arguments));
        current.lines.push_back("working directory: " +
                                quotedForReport(out_.shown(command.workingDirectory)));
        warnings_.launchValues(request, current.warnings);
        if (seam_.serviceCall)
            current.lines.push_back("service call: file " +
                                    quotedForReport(seam_.serviceCall->file) + ", arguments " +
                                    quotedForReport(seam_.serviceCall->arguments) + ", directory " +
                                    quotedForReport(seam_.serviceCall->directory));

        RunOutcome& outcome = out_.outcome;
        outcome.command = InstallerCommand{out_.shown(command.installerPath), command.arguments,
                                           out_.shown(command.workingDirectory)};
        // Where the registration cannot be checked, the run took the shell
        // only for want of it.
        const bool undecided = !out_.registryCheck && record_.registered.has_value();
        if (record_.startedBy)
            outcome.route = undecided ? "service-or-shell" : wording::routeName(*record_.startedBy);

        Json& facts = current.facts;
        facts["installerPath"] = utf8(outcome.command->installerPath);
        facts["installerFound"] = seam_.installerOpens.value_or(false);
        facts["arguments"] = utf8(outcome.command->arguments);
        facts["workingDirectory"] = utf8(outcome.command->workingDirectory);
        facts["firstRoute"] = record_.routesTried.empty()
                                  ? Json(nullptr)
                                  : Json(wording::routeName(record_.routesTried[0]));
        facts["registration"] = !record_.registered   ? "not-checked"
                                : !out_.registryCheck ? "not-available"
                                : *record_.registered ? "registered"
                                                      : "not-registered";
        facts["registryKey"] = nullptr;
        facts["registryOpenStatus"] = nullptr;
        facts["registryQueryStatus"] = nullptr;
        if (seam_.registryLookup) {
            facts["registryKey"] = "HKEY_CLASSES_ROOT\\" + utf8(seam_.registryLookup->subKey);
            facts["registryOpenStatus"] = seam_.registryLookup->openStatus;
            if (seam_.registryLookup->queryStatus)
                facts["registryQueryStatus"] = *seam_.registryLookup->queryStatus;
        }
        facts["route"] = outcome.route ? Json(*outcome.route) : Json(nullptr);
        facts["routesTried"] = Json::array();
        for (const LaunchRoute route : record_.routesTried)
            facts["routesTried"].push_back(wording::routeName(route));
        facts["serviceCall"] = nullptr;
        facts["shellRequest"] = nullptr;
        if (seam_.serviceCall)
            facts["serviceCall"] = {{"file", utf8(seam_.serviceCall->file)},
                                    {"arguments", utf8(seam_.serviceCall->arguments)},
                                    {"directory", utf8(seam_.serviceCall->directory)}};
        if (seam_.shellRequest)
            facts["shellRequest"] = {{"verb", utf8(seam_.shellRequest->verb)},
                                     {"file", utf8(out_.shown(seam_.shellRequest->file))},
                                     {"parameters", utf8(seam_.shellRequest->parameters)},
                                     {"directory", utf8(out_.shown(seam_.shellRequest->directory))},
                                     {"mask", seam_.shellRequest->mask},
                                     {"show", seam_.shellRequest->show}};
        facts["failure"] = record_.failure ? Json(*record_.failure) : Json(nullptr);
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
        if (!out_.registryCheck)
            return "service if it is registered, else shell; the registration check is not "
                   "available on Linux";
        if (record_.registered && *record_.registered)
            return "service, registered at " + registryDetail() +
                   "; the shell if the service does not start the installer";
        return "shell, because the process-launch service is not registered: " + registryDetail();
    }

    RunExplanation& out_;
    const RunRecord& record_;
    const DryRunSeam& seam_;
    const FileWarningsFinder& warnings_;
};

// Words what the stages report, as they report it, into the explanation's
// sections.
class Collector final : public RunObserver {
public:
    Collector(RunExplanation& explanation, const RunRecord& record, FileReader& files)
        : out_(explanation),
          record_(record),
          warnings_(explanation, record, origins_, last_, files) {}

    void optionValueTaken(int index, Parameter parameter, const WideString& value) override {
        const WideString& written = *record_.argument(static_cast<std::size_t>(index));
        current_.lines.push_back(wording::optionTaken(index, written, parameter, value));
        current_.facts["options"].push_back(
            {{"argument", index},
             {"written", utf8(written)},
             {"option", std::string("/") + wording::parameterName(parameter)},
             {"value", utf8(value)}});
        origins_.optionTaken(index, parameter);
    }

    void optionScanEnded(OptionScanResult result, int index) override {
        current_.lines.push_back(wording::optionScanEnded(
            result, index, record_.argument(static_cast<std::size_t>(index)),
            !current_.lines.empty()));
        if (!current_.facts.contains("options")) current_.facts["options"] = Json::array();
        current_.facts["result"] = optionResultKey(result);
        current_.facts["endedAt"] = index;
    }

    void manifestLocationTried(const WideString& relativePath, const WideString& path,
                               bool opened) override {
        current_.lines.push_back(wording::manifestTry(record_.triedManifests.size(), relativePath,
                                                      out_.shown(path), opened));
        current_.facts["tries"].push_back({{"relativePath", utf8(relativePath)},
                                           {"path", utf8(out_.shown(path))},
                                           {"opened", opened}});
        warnings_.manifestTried(relativePath, path, opened, current_.warnings);
    }

    void pieceRead(const WideString& /*path*/, std::size_t line, std::size_t index,
                   std::u16string_view text) override {
        warnings_.piece(line, index, text);
    }

    void manifestLineMatched(std::size_t line, const ManifestLineMatch& match) override {
        if (match.tag == ManifestTag::dpCodeName && match.applied && !match.value.empty())
            origins_.dpFromManifest(line);
        warnings_.manifestLine(line, match);
        current_.lines.push_back(wording::manifestLine(line, match));
        current_.facts["lines"].push_back({{"line", line},
                                           {"tag", tagKey(match.tag)},
                                           {"value", utf8(match.value)},
                                           {"applied", match.applied}});
    }

    void atomFileTried(std::size_t index, const WideString& path, bool opened) override {
        noteAtomWithoutCredentialLine();
        warnings_.atomTried(index, path, opened, current_.warnings);
        const RunRecord::Atom& atom = record_.atoms.at(index);
        current_.lines.push_back(
            wording::atomTried(index + 1, atom.atom, atom.manifestLine, out_.shown(path), opened));
        current_.facts["atoms"].push_back(
            atomFacts(index, utf8(out_.shown(path)), opened ? "opened" : "not-opened"));
        atomOpen_ = opened;
    }

    void credentialLineRead(std::size_t /*index*/, std::size_t line, const WideString& value,
                            bool required) override {
        current_.lines.push_back("  " + wording::credentialLine(line, value, required));
        current_.facts["atoms"].back()["credentialLines"].push_back(
            {{"line", line}, {"value", utf8(value)}, {"required", required}});
        warnings_.credentialLine(line, value);
    }

    // The file-name stage did not run: the option scan had set oid.
    void stageSkipped(RunStage stage) override {
        current_.summary = wording::fileNameNotConsulted();
        current_.facts["consulted"] = false;
        for (const char* key : {"fileName", "followsPattern", "oid", "brand", "locale"})
            current_.facts[key] = nullptr;
        push(stage);
    }

    void stageFinished(RunStage stage, const LaunchRequest& request) override {
        // The stage's summary goes after its name, or below the lines of the
        // stages that list what they read.
        const std::string summary =
            wording::stageSummary(stage, request, moduleFileName(out_.launcherPath),
                                  record_.installerLine)
                .value_or(std::string());
        switch (stage) {
            case RunStage::ownDirectory:
                current_.summary = summary;
                current_.facts["directory"] = utf8(request.exeDirectory);
                warnings_.launcherFile(current_.warnings);
                break;
            case RunStage::optionScan:
                break;
            case RunStage::passThroughText:
                current_.summary = summary;
                current_.facts["args"] = textOrNull(request.args);
                origins_.passThroughFinished(last_, request);
                break;
            case RunStage::fileNameParameters:
                current_.summary = summary;
                fileNameSection(request);
                break;
            case RunStage::manifestLocation:
                if (record_.triedManifests.size() == 1)
                    current_.lines.push_back("try 2: not needed");
                if (!request.manifestRelativePath.empty())
                    out_.outcome.packageFolder = moduleDirectory(request.manifestRelativePath);
                current_.facts["opened"] = request.manifestRelativePath.empty()
                                               ? Json(nullptr)
                                               : Json(utf8(request.manifestRelativePath));
                break;
            case RunStage::manifestReading:
                manifestSummary(request, summary);
                warnings_.manifestRead(request, current_.warnings);
                break;
            case RunStage::requiredFields:
                current_.summary = summary;
                current_.facts["installer"] = !request.installerExe.empty();
                current_.facts["dp"] = !request.dp.empty();
                break;
            case RunStage::credentialScan:
                credentialSummary(request, summary);
                break;
            case RunStage::launch:
                break;
        }
        push(stage);
        last_ = request;
    }

    // After the run: the launch section, the parameters and the verdict.
    void finish(const PreparedLaunch& prepared, const DryRunSeam& seam) {
        if (!prepared.failedStage) {
            LaunchSectionWriter(out_, record_, seam, warnings_).write(prepared.request, current_);
            push(RunStage::launch);
        }
        parameters(prepared.request);
        decideVerdict(prepared, record_, warnings_.manifestHidden(), out_);
    }

private:
    void push(RunStage stage) {
        current_.stage = stage;
        out_.sections.push_back(std::exchange(current_, StageSection{}));
    }

    Json atomFacts(std::size_t index, const std::string& path, const char* state) const {
        return {{"atom", utf8(record_.atoms[index].atom)},
                {"manifestLine", record_.atoms[index].manifestLine},
                {"path", path.empty() ? Json(nullptr) : Json(path)},
                {"state", state},
                {"credentialLines", Json::array()}};
    }

    void fileNameSection(const LaunchRequest& request) {
        const WideString name = moduleFileName(out_.launcherPath);
        const std::optional<FileNameParameters> taken = parseFileNameParameters(name);
        current_.facts["consulted"] = true;
        current_.facts["fileName"] = utf8(name);
        current_.facts["followsPattern"] = taken.has_value();
        for (const char* key : {"oid", "brand", "locale"}) current_.facts[key] = nullptr;
        if (!taken) return;
        warnings_.fileName(name, current_.warnings);
        current_.facts["oid"] = utf8(taken->oid);
        current_.facts["brand"] = utf8(taken->brand);
        current_.facts["locale"] = utf8(taken->locale);
        origins_.fileNameFinished(last_, request);
    }

    void manifestSummary(const LaunchRequest& request, const std::string& summary) {
        if (current_.lines.empty()) {
            current_.lines.push_back("no line of the manifest carries one of its tags");
            current_.facts["lines"] = Json::array();
        }
        current_.lines.push_back(summary);
        if (!request.installerExe.empty()) out_.outcome.installerExe = request.installerExe;
        current_.facts["installerExe"] = textOrNull(request.installerExe);
        current_.facts["installerLine"] = lineOrNull(record_.installerLine);
        current_.facts["oem"] = request.oem;
        current_.facts["oemLine"] = lineOrNull(record_.oemLine);
    }

    // Below an atom file that opened but had no credential line, a note.
    void noteAtomWithoutCredentialLine() {
        if (atomOpen_ && current_.facts["atoms"].back()["credentialLines"].empty())
            current_.lines.push_back("  no <RequiresCurrentUserCredentials> line");
        atomOpen_ = false;
    }

    void credentialSummary(const LaunchRequest& request, const std::string& summary) {
        noteAtomWithoutCredentialLine();
        const std::size_t tried =
            current_.facts.contains("atoms") ? current_.facts["atoms"].size() : 0;
        warnings_.credentialScanEnded(request, tried, current_.warnings);
        const WideString directory = moduleDirectory(request.installerExe);
        current_.summary = "atom files in the installer directory " + quotedForReport(directory);
        current_.facts["installerDirectory"] = utf8(directory);
        if (record_.atoms.empty()) {
            current_.lines.push_back("no atoms");
            current_.facts["atoms"] = Json::array();
        }
        for (std::size_t index = tried; index < record_.atoms.size(); ++index) {
            current_.lines.push_back(
                "atom " + number(index + 1) + " " + quotedForReport(record_.atoms[index].atom) +
                " (manifest line " + number(record_.atoms[index].manifestLine) +
                "): not read, the scan had ended");
            current_.facts["atoms"].push_back(atomFacts(index, "", "not-read"));
        }
        current_.lines.push_back(summary);
        out_.outcome.requiresCurrentUserCredentials = request.requiresCurrentUserCredentials;
        current_.facts["requiresCurrentUserCredentials"] = request.requiresCurrentUserCredentials;
    }

    void parameters(const LaunchRequest& request) {
        const bool manifestRead = out_.section(RunStage::manifestReading) != nullptr;
        origins_.report(request, manifestRead, out_.parameterLines, out_.parameters);
        if (origins_.dpSet(request)) out_.outcome.codeName = request.dp;
    }

    RunExplanation& out_;  // what is being explained
    const RunRecord& record_;
    StageSection current_;
    LaunchRequest last_;  // the request as the last stage left it
    ParameterOrigins origins_;
    FileWarningsFinder warnings_;  // after what it reads: last_, origins_
    bool atomOpen_ = false;        // the atom file last tried opened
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
    explanation.launcherPath = input.launcherDirectory + u'\\' + input.launcherFileName;
    explanation.commandLine = input.commandLine.value_or(
        rawCommandLineFor(explanation.shown(explanation.launcherPath), input.arguments));
    explanation.argv.push_back(explanation.launcherPath);
    explanation.argv.insert(explanation.argv.end(), input.arguments.begin(), input.arguments.end());

    std::vector<const char16_t*> argv;
    for (const WideString& argument : explanation.argv) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(explanation.argv.size());

    DryRunSeam seam(files, system, explanation.launcherPath, explanation.commandLine);
    RunRecord record(explanation.argv);
    Collector collector(explanation, record, files);
    RecordedRun observer(record, collector);
    const PreparedLaunch prepared = prepareLaunch(argc, argv.data(), seam, &observer);
    if (!prepared.failedStage) runLaunchStage(seam, prepared.request, &observer);
    collector.finish(prepared, seam);
    return explanation;
}

}  // namespace launcher::inspector
