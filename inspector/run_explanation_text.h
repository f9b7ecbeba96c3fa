// The text report's words for an explained run: each stage section's summary
// and the lines below it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/run_record.h"
#include "inspector/dry_run_seam.h"
#include "inspector/run_explanation.h"
#include "inspector/run_explanation_progress.h"

namespace launcher::inspector {

// Words what the stages report, as they report it: each section's summary
// and the lines below it. It says of every event what it words of it.
class SectionText final : public SectionObserver {
public:
    using SectionObserver::SectionObserver;

    // The own-directory stage's summary tells the directory.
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
    // The file-name stage did not run: the option scan had set oid.
    void stageSkipped(RunStage stage) override;
    void stageFinished(RunStage stage, const LaunchRequest& request) override;

    // The launch stage's lines are written, once the run is over (launch()),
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

    // The launch stage's lines: the route, the command, what the stand-ins of
    // the dry-run seam were handed.
    void launch(const DryRunSeam& seam) const;

private:
    std::vector<std::string>& lines() const { return progress_.section.lines; }

    void atomLine(std::size_t index, const WideString& path, bool opened);
    // Below an atom file that opened but had no credential line, a note.
    void noteAtomWithoutCredentialLine();
    void credentialScanLines(const LaunchRequest& request, const std::string& summary);

    bool awaitingCredentialLine_ = false;  // the atom file last tried opened, no line yet
    std::size_t manifestTries_ = 0;        // the manifest locations tried
};

}  // namespace launcher::inspector
