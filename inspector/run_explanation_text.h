// The text report's words for an explained run: each stage section's summary
// and the lines below it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/run_record.h"
#include "inspector/dry_run_seam.h"
#include "inspector/run_explanation.h"
#include "inspector/run_explanation_progress.h"

namespace launcher::inspector {

// Words what the stages report, as they report it: each section's summary
// and the lines below it.
class SectionText final : public RunObserver {
public:
    SectionText(const RunExplanation& explanation, const RunRecord& record, Progress& progress)
        : in_(explanation), record_(record), progress_(progress) {}

    void optionValueTaken(int index, Parameter parameter, const WideString& value) override;
    void optionScanEnded(OptionScanResult result, int index) override;
    void manifestLocationTried(const WideString& relativePath, const WideString& path,
                               bool opened) override;
    void manifestLineMatched(std::size_t line, const ManifestLineMatch& match) override;
    void atomFileTried(std::size_t index, const WideString& path, bool opened) override;
    void credentialLineRead(std::size_t index, std::size_t line, const WideString& value,
                            bool required) override;
    // The file-name stage did not run: the option scan had set oid.
    void stageSkipped(RunStage stage) override;
    void stageFinished(RunStage stage, const LaunchRequest& request) override;

    // The launch stage's lines: the route, the command, what the stand-ins of
    // the dry-run seam were handed.
    void launch(const LaunchRequest& request, const DryRunSeam& seam) const;

private:
    std::vector<std::string>& lines() const { return progress_.section.lines; }

    void atomLine(std::size_t index, const WideString& path, bool opened);
    // Below an atom file that opened but had no credential line, a note.
    void noteAtomWithoutCredentialLine();
    void credentialScanLines(const LaunchRequest& request, const std::string& summary);

    const RunExplanation& in_;
    const RunRecord& record_;
    Progress& progress_;
    bool awaitingCredentialLine_ = false;  // the atom file last tried opened, no line yet
};

}  // namespace launcher::inspector
