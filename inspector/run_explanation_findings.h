// What an explained run's reports show beyond the stages' words: the
// warnings about the files read, where each parameter came from, and the
// run's outcome.
#pragma once

#include <cstddef>
#include <map>
#include <string_view>
#include <vector>

#include "app/run_record.h"
#include "inspector/parameter_origins.h"
#include "inspector/run_explanation.h"
#include "inspector/run_explanation_progress.h"
#include "inspector/run_explanation_warnings.h"

namespace launcher::inspector {

// What the stages' reports show beyond their words: the warnings about the
// files read, where each parameter came from, and the run's outcome. It hears
// the events that bear on them and passes over the others.
class RunFindings final : public NullRunObserver {
public:
    RunFindings(RunExplanation& explanation, const RunRecord& record, Progress& progress,
                FileLooks& looks)
        : out_(explanation),
          record_(record),
          progress_(progress),
          warnings_(explanation, record, origins_, progress.last, looks) {}

    void optionValueTaken(int index, const char16_t* written, Parameter parameter,
                          const WideString& value) override;
    void manifestLocationTried(std::size_t tryNumber, const WideString& relativePath,
                               const WideString& path, bool opened) override;
    void pieceRead(const WideString& path, std::size_t line, std::size_t index,
                   std::u16string_view text) override;
    void manifestLineMatched(std::size_t line, const ManifestLineMatch& match) override;
    void atomFileTried(std::size_t index, const WideString& path, bool opened) override;
    void credentialLineRead(std::size_t index, std::size_t line, const WideString& value,
                            bool required) override;
    void stageFinished(RunStage stage, const LaunchRequest& request) override;

    // What the launch stage handed the installer, the route that started it,
    // and what is fragile in the values it passes.
    void launch(const LaunchRequest& request);

    // After the run: one warning per mistake, each parameter's origin and
    // the verdict.
    void finish(const PreparedLaunch& prepared);

private:
    std::vector<Warning>& warnings() const { return progress_.section.warnings; }
    std::map<WarningKind, std::size_t>& counted() const {
        return progress_.section.warningsCounted;
    }
    std::map<WarningKind, std::size_t>& pastLimit() const {
        return progress_.section.warningsPastLimit;
    }

    RunExplanation& out_;
    const RunRecord& record_;
    Progress& progress_;
    ParameterOrigins origins_;
    FileWarningsFinder warnings_;  // after what it reads: origins_
};

}  // namespace launcher::inspector
