// The JSON report's facts for an explained run, stage by stage.
#pragma once

#include <cstddef>
#include <string>

#include "app/run_record.h"
#include "inspector/dry_run_seam.h"
#include "inspector/run_explanation.h"
#include "inspector/run_explanation_progress.h"

namespace launcher::inspector {

// The JSON facts of each stage, as the stages report them.
class SectionFacts final : public RunObserver {
public:
    SectionFacts(const RunExplanation& explanation, const RunRecord& record, Progress& progress)
        : in_(explanation), record_(record), progress_(progress) {}

    void optionValueTaken(int index, Parameter parameter, const WideString& value) override;
    void optionScanEnded(OptionScanResult result, int index) override;
    void manifestLocationTried(const WideString& relativePath, const WideString& path,
                               bool opened) override;
    void manifestLineMatched(std::size_t line, const ManifestLineMatch& match) override;
    void atomFileTried(std::size_t index, const WideString& path, bool opened) override;
    void credentialLineRead(std::size_t index, std::size_t line, const WideString& value,
                            bool required) override;
    void stageSkipped(RunStage stage) override;
    void stageFinished(RunStage stage, const LaunchRequest& request) override;

    // The launch stage's facts read the outcome it left.
    void launch(const DryRunSeam& seam) const;

private:
    Json& facts() const { return progress_.section.facts; }

    void atomTriedFacts(std::size_t index, const WideString& path, bool opened) const;
    Json atomFacts(std::size_t index, const std::string& path, const char* state) const;
    void fileNameFacts() const;
    void credentialScanFacts(const LaunchRequest& request) const;

    const RunExplanation& in_;
    const RunRecord& record_;
    Progress& progress_;
};

}  // namespace launcher::inspector
