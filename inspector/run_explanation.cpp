#include "inspector/run_explanation.h"

#include <algorithm>
#include <utility>

#include "app/run_record.h"
#include "inspector/dry_run_seam.h"
#include "inspector/run_explanation_facts.h"
#include "inspector/run_explanation_findings.h"
#include "inspector/run_explanation_progress.h"
#include "inspector/run_explanation_text.h"
#include "manifest/package_manifest.h"
#include "params/file_name_parameters.h"
#include "platform/ascii_case.h"

namespace launcher::inspector {
namespace {

// Tells what the stages report to each part that explains the run, and puts
// the section they wrote together in the explanation once its stage is over.
class Explainer final : public RunObserver {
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

    void optionValueTaken(int index, Parameter parameter, const WideString& value) override {
        tell(&RunObserver::optionValueTaken, index, parameter, value);
    }
    void optionScanEnded(OptionScanResult result, int index) override {
        tell(&RunObserver::optionScanEnded, result, index);
    }
    void manifestLocationTried(const WideString& relativePath, const WideString& path,
                               bool opened) override {
        tell(&RunObserver::manifestLocationTried, relativePath, path, opened);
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
    RunRecord record(explanation.argv);
    Explainer explainer(explanation, record, looks.cached(), input.detail);
    RecordedRun observer(record, explainer);
    const PreparedLaunch prepared = prepareLaunch(argc, argv.data(), seam, &observer);
    if (!prepared.failedStage) runLaunchStage(seam, prepared.request, &observer);
    explainer.finish(prepared, seam);
    return explanation;
}

}  // namespace launcher::inspector
