#include "inspector/run_explanation.h"

#include <algorithm>
#include <utility>

#include "app/run_record.h"
#include "inspector/dry_run_seam.h"
#include "inspector/report.h"
#include "inspector/run_explanation_facts.h"
#include "inspector/run_explanation_findings.h"
#include "inspector/run_explanation_progress.h"
#include "inspector/run_explanation_text.h"
#include "manifest/package_manifest.h"
#include "params/file_name_parameters.h"
#include "platform/ascii_case.h"

namespace launcher::inspector {
namespace {

// The explanation's own bookkeeping, told each event after the parts that
// explain the run: what the stages left for them, and each section put
// together in the explanation once its stage is over.
class SectionsKept final : public NullRunObserver {
public:
    SectionsKept(RunExplanation& explanation, Progress& progress)
        : out_(explanation), progress_(progress) {}

    void manifestLineMatched(std::size_t line, const ManifestLineMatch& match) override {
        if (atomCounted(match) && progress_.atomLinesCounted++ == 0)
            progress_.firstCountedLine = line;
    }
    void atomFileTried(std::size_t index, const WideString& path, bool opened) override {
        ++progress_.atomsTried;
        if (index < kAtomsInDetail) return;
        ++progress_.countedTried;
        progress_.countedOpened += opened;
        progress_.countedPath = path;
        progress_.countedPathOpened = opened;
    }
    void stageSkipped(RunStage stage) override { push(stage); }
    void stageFinished(RunStage stage, const LaunchRequest& request) override {
        push(stage);
        progress_.last = request;
    }

    void push(RunStage stage) {
        progress_.section.stage = stage;
        out_.sections.push_back(std::exchange(progress_.section, StageSection{}));
    }

private:
    RunExplanation& out_;
    Progress& progress_;
};

// The parts that explain a run, each told every event in turn (the record
// first, the bookkeeping last), and what puts the launch section and the
// verdict together once the run is over.
class Explainer {
public:
    Explainer(RunExplanation& explanation, FileLooks& looks, ExplanationDetail detail)
        : withText_(detail == ExplanationDetail::textAndFacts || detail == ExplanationDetail::text),
          withFacts_(detail == ExplanationDetail::textAndFacts ||
                     detail == ExplanationDetail::facts),
          text_(explanation, record_, progress_),
          facts_(explanation, record_, progress_),
          findings_(explanation, record_, progress_, looks),
          sections_(explanation, progress_),
          observer_(&record_, withText_ ? &text_ : nullptr, withFacts_ ? &facts_ : nullptr,
                    &findings_, &sections_) {}

    RunObserver& observer() { return observer_; }

    // After the run: the launch section, the parameters and the verdict.
    void finish(const PreparedLaunch& prepared, const DryRunSeam& seam) {
        if (!prepared.failure) {
            findings_.launch(prepared.request);  // before the facts, which read the outcome
            if (withText_) text_.launch(seam);
            if (withFacts_) facts_.launch(seam);
            sections_.push(RunStage::launch);
        }
        findings_.finish(prepared);
    }

private:
    const bool withText_;
    const bool withFacts_;
    RunRecord record_;
    Progress progress_;
    SectionText text_;
    SectionFacts facts_;
    RunFindings findings_;
    SectionsKept sections_;
    RunObserverFanOut<RunRecord, SectionText, SectionFacts, RunFindings, SectionsKept> observer_;
};

}  // namespace

std::map<WarningKind, std::size_t> StageSection::countedByKind() const {
    std::map<WarningKind, std::size_t> all = warningsCounted;
    for (const auto& [kind, count] : warningsPastLimit) all[kind] += count;
    return all;
}

std::vector<std::string> StageSection::countedLines() const {
    std::vector<std::string> lines;
    for (const auto& [kind, count] : warningsCounted)
        lines.push_back(countedWarningsText(kind, count));
    for (const auto& [kind, count] : warningsPastLimit)
        lines.push_back(pastLimitWarningsText(kind, count));
    return lines;
}

const StageSection* RunExplanation::section(RunStage stage) const {
    for (const StageSection& section : sections)
        if (section.stage == stage) return &section;
    return nullptr;
}

std::size_t RunExplanation::warningCount() const {
    std::size_t count = 0;
    for (const StageSection& section : sections) {
        count += section.warnings.size();
        for (const auto& [kind, counted] : section.countedByKind()) count += counted;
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
    Explainer explainer(explanation, looks, input.detail);
    const PreparedLaunch prepared = prepareLaunch(argc, argv.data(), seam, &explainer.observer());
    if (!prepared.failure) runLaunchStage(seam, prepared.request, &explainer.observer());
    explainer.finish(prepared, seam);
    return explanation;
}

}  // namespace launcher::inspector
