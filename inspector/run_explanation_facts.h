// The JSON report's facts for an explained run, stage by stage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "app/run_record.h"
#include "inspector/dry_run_seam.h"
#include "inspector/run_explanation.h"
#include "inspector/run_explanation_progress.h"

namespace launcher::inspector {

// The JSON facts of each stage, as the stages report them. It says of every
// event what it keeps of it.
class SectionFacts final : public SectionObserver {
public:
    using SectionObserver::SectionObserver;

    // The own-directory stage's facts give the directory.
    void ownPathKnown(const WideString& /*path*/) override {}
    void optionValueTaken(int index, const char16_t* written, Parameter parameter,
                          const WideString& value) override;
    void optionScanEnded(OptionScanResult result, int index, const char16_t* written,
                         const char16_t* following) override;
    void manifestLocationTried(std::size_t tryNumber, const WideString& relativePath,
                               const WideString& path, bool opened) override;
    void manifestLineMatched(std::size_t line, const ManifestLineMatch& match) override;
    // The lines' pieces are the warnings' (RunFindings).
    void pieceRead(const WideString& /*path*/, std::size_t /*line*/, std::size_t /*index*/,
                   std::u16string_view /*text*/) override {}
    void atomFileTried(std::size_t index, const WideString& path, bool opened) override;
    void credentialLineRead(std::size_t index, std::size_t line, const WideString& value,
                            bool required) override;
    void stageSkipped(RunStage stage) override;
    void stageFinished(RunStage stage, const LaunchRequest& request) override;

    // The launch stage's facts are gathered, once the run is over (launch()),
    // from the record: its events add nothing here.
    void installerCommandBuilt(const InstallerCommand& /*command*/) override {}
    void launchRouteTried(LaunchRoute /*route*/) override {}
    void serviceRegistrationChecked(bool /*registered*/) override {}
    void installerStarted(LaunchRoute /*route*/) override {}
    void installerPathTooLong(const WideString& /*installerPath*/) override {}
    void installerIsFolder(const WideString& /*installerPath*/) override {}
    void installerRefused(std::uint32_t /*systemError*/) override {}
    void installerEnded(std::optional<std::uint32_t> /*exitCode*/, bool /*waited*/) override {}
    void launchStageFailed(const std::exception& /*failure*/) override {}
    // The verdict reads it from the record.
    void runEnded(Outcome /*outcome*/) override {}

    // The launch stage's facts read the outcome it left.
    void launch(const DryRunSeam& seam) const;

private:
    Json& facts() const { return progress_.section.facts; }

    void atomTriedFacts(std::size_t index, const WideString& path, bool opened) const;
    Json atomFacts(std::size_t index, const std::string& path, const char* state) const;
    void fileNameFacts() const;
    void credentialScanFacts(const LaunchRequest& request) const;
};

}  // namespace launcher::inspector
